#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/file_system-fake.h"
#include "platform/file_system.h"
#include "platform/ini_reader.h"

namespace tollaven {
namespace {

// A composition that puts another file system in the place of the platform's (a test build's
// fault, a wrapper) changes what the makers make over it too: they are handed the Env as it is
// when they are called, never the file system it held when it was composed.
TEST(PlatformEnvTest, TheMakersStandOnTheFileSystemTheEnvHoldsWhenTheyAreCalled) {
  const std::unique_ptr<PlatformEnv> platform = NewPlatformEnv("Vantreso Tollaven Service");
  FakeFileSystem fake;
  fake.AddFolder("/opt/tollaven");
  fake.AddFile("/opt/tollaven/tollavensvc.ini", "[TollavenSvc]\nInterval=7\n");

  struct Case {
    const char* name;
    Env* env;
  };
  Env copy = platform->env();  // as a test build composes its own Env from the platform's
  for (const Case& c : {Case{"a copy of the platform's Env", &copy},
                        Case{"the platform's own Env", &platform->env()}}) {
    SCOPED_TRACE(c.name);
    FileSystem* composed = c.env->file_system;
    c.env->file_system = &fake;
    const std::unique_ptr<IniReader> ini = c.env->NewIniReader();
    ini->SetFile("/opt/tollaven/tollavensvc.ini");
    EXPECT_EQ(ini->Read("TollavenSvc", "Interval", "none"), "7");
    c.env->file_system = composed;
  }
  // Put back, the platform's file system is the reader's again: the fake's file is not there.
  const std::unique_ptr<IniReader> ini = platform->env().NewIniReader();
  ini->SetFile("/opt/tollaven/tollavensvc.ini");
  EXPECT_EQ(ini->Read("TollavenSvc", "Interval", "none"), "none");
}

}  // namespace
}  // namespace tollaven
