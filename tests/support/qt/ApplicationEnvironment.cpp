// One application object for the suites that need Qt (offscreen: the suites
// set QT_QPA_PLATFORM). It is the program's own TApplication, so the general
// error report and the title are those of the program.
#include <gtest/gtest.h>

#include <memory>

#include "toolkit/Forms.h"

namespace {

class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "dov-tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<dov::TApplication>(argc, argv);
    app_->SetTitle("dov♪");
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<dov::TApplication> app_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
