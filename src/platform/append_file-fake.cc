/*
 * Keeps append files in memory, their bytes in a FakeFileSystem's map, with failures a test can
 * switch on. Opening or creating a path gives it a number unless an opened one has it already, and
 * the handle remembers that number. Appends reach the map only while the path still carries it. A
 * rename moves content and number to the new path, so a handle opened under the old one is no
 * longer named. Handles refer to both the factory and the file system, which must outlive them.
 */
#include "platform/append_file-fake.h"

#include "base/error.h"

namespace tollaven {
namespace {

class FakeAppendFile : public AppendFile {
 public:
  // Both `at` calls throw for an unknown path, so the factory methods fill both maps first.
  FakeAppendFile(FakeAppendFiles& owner, FakeFileSystem& fs, std::string path)
      : owner_(owner),
        fs_(fs),
        path_(std::move(path)),
        number_(owner.numbers.at(path_)),
        size_(static_cast<int64_t>(fs.files.at(path_).size())) {}
  void Append(std::string_view data) override {
    if (!IsNamed()) {
      // Gone from the folder: the bytes go where nobody reads them.
      size_ += static_cast<int64_t>(data.size());
      return;
    }
    std::string& content = fs_.files.at(path_);
    // With a limit of 10, 8 bytes present and 5 to add, 2 are kept and the write throws. A
    // negative limit turns this off.
    if (owner_.write_limit >= 0 &&
        static_cast<long long>(content.size() + data.size()) > owner_.write_limit) {
      // Zero when the content is already at or past the limit, as a negative difference would
      // become a huge size_t.
      const auto room =
          static_cast<size_t>(owner_.write_limit > static_cast<long long>(content.size())
                                  ? owner_.write_limit - static_cast<long long>(content.size())
                                  : 0);
      content.append(data.substr(0, room));
      size_ += static_cast<int64_t>(room);
      throw Error("could not write " + path_ + ": No space left on device");
    }
    content.append(data);
    size_ += static_cast<int64_t>(data.size());
  }
  void Sync() override {
    if (owner_.fail_sync) throw Error("could not sync " + path_ + ": Input/output error");
    if (IsNamed()) owner_.synced[path_] = fs_.files.at(path_).size();
    ++owner_.syncs;
  }
  int64_t Size() const override { return size_; }
  bool IsNamed() const override {
    const auto it = owner_.numbers.find(path_);
    // The number catches a file put in this one's place; the last check catches one erased
    // straight from the map, whose number remains.
    return it != owner_.numbers.end() && it->second == number_ && fs_.files.count(path_) > 0;
  }

 private:
  FakeAppendFiles& owner_;
  FakeFileSystem& fs_;
  std::string path_;
  int number_;
  int64_t size_;
};

}  // namespace

std::unique_ptr<AppendFile> FakeAppendFiles::CreateNew(const std::string& path) {
  if (fs_.files.count(path) > 0) return nullptr;
  if (!fs_.FolderExists(fs_.ParentFolder(path))) {
    throw Error("could not create " + path + ": No such file or directory");
  }
  fs_.files[path];
  numbers[path] = next_number++;
  return std::make_unique<FakeAppendFile>(*this, fs_, path);
}

std::unique_ptr<AppendFile> FakeAppendFiles::OpenExisting(const std::string& path) {
  if (fs_.files.count(path) == 0) {
    throw Error("could not open " + path + ": No such file or directory");
  }
  // An existing number is kept, so earlier handles on the file stay named.
  if (numbers.count(path) == 0) numbers[path] = next_number++;
  return std::make_unique<FakeAppendFile>(*this, fs_, path);
}

bool FakeAppendFiles::RenameWithoutReplacing(const std::string& path, const std::string& new_name) {
  if (fail_rename) throw Error("could not rename " + path + ": Permission denied");
  const std::string target = fs_.BuildPath(fs_.ParentFolder(path), new_name);
  // Tested before the source, so a taken target gives false even when the source is missing.
  if (fs_.files.count(target) > 0) return false;
  const auto it = fs_.files.find(path);
  if (it == fs_.files.end()) {
    throw Error("could not rename " + path + ": No such file or directory");
  }
  fs_.files[target] = std::move(it->second);
  fs_.files.erase(path);
  numbers[target] = numbers.count(path) > 0 ? numbers[path] : next_number++;
  numbers.erase(path);
  if (synced.count(path) > 0) {
    synced[target] = synced[path];
    synced.erase(path);
  }
  return true;
}

void FakeAppendFiles::RenameReplacing(const std::string& path, const std::string& new_name) {
  const auto it = fs_.files.find(path);
  if (it == fs_.files.end()) {
    throw Error("could not rename " + path + ": No such file or directory");
  }
  std::string content = std::move(it->second);
  fs_.files.erase(it);
  const std::string target = fs_.BuildPath(fs_.ParentFolder(path), new_name);
  fs_.files[target] = std::move(content);
  // Overwrites the replaced file's number, so handles open on that file stop being named.
  numbers[target] = numbers.count(path) > 0 ? numbers[path] : next_number++;
  numbers.erase(path);
}

void FakeAppendFiles::PutInstead(const std::string& path, const std::string& content) {
  fs_.files[path] = content;
  numbers[path] = next_number++;
}

}  // namespace tollaven
