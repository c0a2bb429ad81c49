// The process entry of tollavensvc: the platform's facilities, and the command line handed to
// the host window.

#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/event_log.h"
#ifdef TOLLAVEN_TEST_TICK
#include "platform/file_system-posix.h"
#endif
#include "platform/service_host.h"
#include "service/frm_service.h"
#include "service/settings.h"
#include "util/report.h"

#ifdef TOLLAVEN_TEST_TICK
namespace {

// The tests' build only: TOLLAVEN_TEST_KILL_AT=rename:<end> ends the process with SIGKILL just
// before it renames a file to a name that ends so, exists:<end> before it asks whether a file
// whose path ends so exists, as a crash at that moment would.
class KillingFileSystem : public tollaven::PosixFileSystem {
 public:
  explicit KillingFileSystem(const std::string& at) {
    const size_t colon = at.find(':');
    if (colon == std::string::npos) return;
    operation_ = at.substr(0, colon);
    end_ = at.substr(colon + 1);
  }
  void RenameFile(const std::string& path, const std::string& new_name) override {
    KillAt("rename", new_name);
    PosixFileSystem::RenameFile(path, new_name);
  }
  bool FileExists(const std::string& path) override {
    KillAt("exists", path);
    return PosixFileSystem::FileExists(path);
  }
  // The folders' operations meet the same points.
  std::unique_ptr<tollaven::Folder> OpenFolder(const std::string& base, const std::string& path,
                                               bool create) override {
    return std::make_unique<KillingFolder>(*this, PosixFileSystem::OpenFolder(base, path, create));
  }

 private:
  class KillingFolder : public tollaven::Folder {
   public:
    KillingFolder(KillingFileSystem& fs, std::unique_ptr<tollaven::Folder> inner)
        : fs_(fs), inner_(std::move(inner)) {}
    const std::string& path() const override { return inner_->path(); }
    bool FileExists(const std::string& name) override {
      fs_.KillAt("exists", name);
      return inner_->FileExists(name);
    }
    std::vector<tollaven::FileEntry> ListFiles() override { return inner_->ListFiles(); }
    std::string ReadAll(const std::string& name) override { return inner_->ReadAll(name); }
    std::unique_ptr<tollaven::TextStream> CreateTextFile(const std::string& name) override {
      return inner_->CreateTextFile(name);
    }
    void RemoveFile(const std::string& name) override { inner_->RemoveFile(name); }
    void RenameFile(const std::string& name, const std::string& new_name) override {
      fs_.KillAt("rename", new_name);
      inner_->RenameFile(name, new_name);
    }
    std::unique_ptr<tollaven::PreparedMove> PrepareMoveIn(const std::string& path,
                                                          const std::string& name) override {
      return inner_->PrepareMoveIn(path, name);
    }
    void Sync() override { inner_->Sync(); }

   private:
    KillingFileSystem& fs_;
    std::unique_ptr<tollaven::Folder> inner_;
  };

  void KillAt(const char* operation, const std::string& name) const {
    if (operation_ == operation && name.ends_with(end_)) std::raise(SIGKILL);
  }

  std::string operation_;
  std::string end_;
};

}  // namespace
#endif

int main(int argc, char** argv) {
  using namespace tollaven;
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Under the service manager the journal is the only place for entries; in every other mode
  // they are also shown on the terminal.
  const std::unique_ptr<EventLog> event_log = NewPlatformEventLog(!arguments.empty());
  ScopedEventLog installed(event_log.get());

  // What fails before the window loads is reported as the load handler's.
  return Trap("Load", 1, [&] {
    const std::unique_ptr<PlatformEnv> platform = NewPlatformEnv(kServiceTitle);
    Env& env = platform->env();
#ifdef TOLLAVEN_TEST_TICK
    // The tests' own build of the executable runs its passes on a short tick.
    if (const char* tick = std::getenv("TOLLAVEN_TEST_TICK_MS")) {
      env.timer_period_ms = std::atoi(tick);
    }
    const char* kill_at = std::getenv("TOLLAVEN_TEST_KILL_AT");
    KillingFileSystem killing(kill_at != nullptr ? kill_at : "");
    if (kill_at != nullptr) env.file_system = &killing;
#endif
    int status = 0;
    {
      frmService form(env);
      status = form.Main(arguments);
    }
    // The window has unloaded: only now may the service manager learn that the service stopped.
    env.service_host->ReportStopped();
    return status;
  });
}
