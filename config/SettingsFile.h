// Where the settings file "pomeli.ini" lives. A copy of the program in a
// folder of its own (the build folder, a portable copy) keeps it beside
// itself; an installed program keeps it in the user's configuration folder.
#pragma once

#include <string>

namespace dov {

// The full name of the settings file: "pomeli.ini" beside the executable
// when that folder already holds one, or when the user can write there and
// it is not a folder where programs are installed (/usr/bin and its kin for
// every user, ~/.local/bin for the user alone);
// otherwise "dov/pomeli.ini" in the user's configuration folder
// ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config). Nothing is
// created here: the folder is made when the settings are first saved.
std::string SettingsFileName();

}  // namespace dov
