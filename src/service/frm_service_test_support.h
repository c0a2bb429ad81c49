#pragma once

// The fixture of the host window's tests: every outside facility a fake, wired into one Env.

#include <gtest/gtest.h>

#include <memory>

#include "platform/clock-fake.h"
#include "platform/database-fake.h"
#include "platform/database-sqlite.h"
#include "platform/env.h"
#include "platform/event_log-fake.h"
#include "platform/file_system-fake.h"
#include "platform/guid-fake.h"
#include "platform/host_loop-fake.h"
#include "platform/instance_lock-fake.h"
#include "platform/profile_ini_reader.h"
#include "platform/random-fake.h"
#include "platform/regexp-pcre2.h"
#include "platform/service_host-fake.h"
#include "platform/window-fake.h"
#include "util/report.h"

namespace tollaven::testing_support {

// An installation folder /opt/tollaven (empty) on a fake file system, the INI reader over it,
// connections to the fake database `database`, the real PCRE2 engine, and `log` installed as
// the event log for the fixture's lifetime. A test may replace the Env's makers before it
// builds the form.
class FakeEnvTest : public testing::Test {
 protected:
  FakeEnvTest() : installed_(&log) {
    fs.AddFolder("/opt/tollaven");
    env.file_system = &fs;
    env.clock = &clock;
    env.random = &random;
    env.guid = &guid;
    env.instance_lock = &lock;
    env.service_host = &host;
    env.host_loop = &loop;
    env.window = &window;
    env.new_ini_reader = [](const Env& current) -> std::unique_ptr<IniReader> {
      return std::make_unique<ProfileIniReader>(*current.file_system);
    };
    env.new_database = [this](const Env&) -> std::unique_ptr<DatabaseConnection> {
      return std::make_unique<FakeDatabaseConnection>(database);
    };
    env.new_regexp = [](const Env&) -> std::unique_ptr<RegExp> {
      return std::make_unique<Pcre2RegExp>();
    };
    env.new_memory_file_system = [](const Env&) -> std::unique_ptr<FileSystem> {
      return std::make_unique<FakeFileSystem>();
    };
    env.new_memory_database = [](const Env&) -> std::unique_ptr<DatabaseConnection> {
      auto connection = std::make_unique<SqliteConnection>("/opt/tollaven");
      connection->OpenInMemory();
      return connection;
    };
  }

  FakeFileSystem fs;
  FakeClock clock;
  FakeRandom random;
  FakeGuidGenerator guid;
  FakeEventLog log;
  FakeInstanceLock lock;
  FakeServiceHost host;
  FakeHostLoop loop;
  FakeWindow window;
  FakeDatabaseLog database;
  Env env;

 private:
  ScopedEventLog installed_;
};

}  // namespace tollaven::testing_support
