// Saves the photo stand's settings over and over until it is killed,
// alternating between two sets of values: the settings kill test ends it at
// random moments and looks at what the file holds then.
//
//   settings_saver FILE     writes one byte to stdout after the first save
#include <unistd.h>

#include <cstdio>

#include "config/PomeliConfig.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: settings_saver FILE\n", stderr);
    return 2;
  }
  dov::TPomeliConfig config(argv[1]);
  for (long round = 0;; ++round) {
    const bool odd = round % 2 != 0;
    config.PictureFileName = odd ? "/photos/odd.png" : "/photos/even.jpg";
    config.Width = odd ? 640 : 320;
    config.Height = odd ? 480 : 240;
    config.Left = odd ? -20 : 500;
    config.Top = odd ? 7 : 70;
    config.BorderFrame = odd;
    config.Tokei = !odd;
    config.Red = odd ? 255 : 1;
    config.Green = odd ? 128 : 2;
    config.Blue = odd ? 0 : 3;
    config.Write();
    if (round == 0 && ::write(STDOUT_FILENO, "s", 1) != 1) return 1;
  }
}
