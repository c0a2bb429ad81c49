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
  const std::unique_ptr<PlatformEnv> platform =
      NewPlatformEnv(Program::kService, "Vantreso Tollaven Service");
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

// One composition for both programs: each finds its own facilities and those both use, and
// none of the other's (the capture's event loop, for one, blocks the stop signals that the
// service's host loop waits for in its own way).
TEST(PlatformEnvTest, EachProgramIsComposedWithItsOwnFacilitiesAndNoneOfTheOthers) {
  struct Case {
    const char* name;
    Program program;
    bool service;
  };
  for (const Case& c : {Case{"the service", Program::kService, true},
                        Case{"the capture program", Program::kCapture, false}}) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<PlatformEnv> platform = NewPlatformEnv(c.program, "title");
    const Env& env = platform->env();
    EXPECT_NE(env.file_system, nullptr);
    EXPECT_NE(env.instance_lock, nullptr);
    EXPECT_NE(env.service_host, nullptr);
    EXPECT_NE(env.window, nullptr);
    EXPECT_TRUE(env.new_ini_reader && env.new_database && env.new_regexp);
    for (const bool set : {env.clock != nullptr, env.random != nullptr, env.guid != nullptr,
                           env.host_loop != nullptr}) {
      EXPECT_EQ(set, c.service);
    }
    for (const bool set :
         {env.append_files != nullptr, env.wall_clock != nullptr, env.loop != nullptr,
          env.network != nullptr, env.serial_ports != nullptr, env.notifier != nullptr}) {
      EXPECT_EQ(set, !c.service);
    }
  }
}

}  // namespace
}  // namespace tollaven
