#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdr/record_parser.h"
#include "platform/database.h"
#include "platform/file_system.h"
#include "staging/staged_files.h"

namespace tollaven {

// The event of a site whose pass set records aside.
inline constexpr int32_t kEventSetAside = 111;

// The reason given for an "X" or "E" row discarded because no call of its trunk was open.
inline constexpr const char* kLegWithoutCall = "leg without an open call";

// The records of one site and pass that are deleted from the staging table without a line: the
// site's reject file "<site>_<stamp>.rej" in the reject folder (its stamp the export file's, or
// the next free second when that name is taken). Single-byte text with CR LF line
// ends; for each record a header line "; row <rowid> trunk <trunk>: <reason>" and then its
// staged lines 1 to 3 as the table holds them, whole, empty lines left out. The consumer never
// takes it: it is no ".dat".
//
// The file is written under the name "<site>_<stamp>.rej.tmp" (created on the first record
// only) and made durable by Close before the transaction that deletes its rows commits; Name
// gives it its ".rej" name once that commit is done. So a crash never loses a record (its row
// stays staged until its trace is on disk) and never doubles one: a ".rej.tmp" that a crash
// leaves behind is settled by RollForward at the next pass, which names it when its rows are
// gone (the commit was done) and removes it when they are still staged (they are set aside
// again). A name is never given over an existing file: a name taken gives the next free second.
//
// With no reject folder the records are only counted: the event is then the one trace.
//
// Every operation throws an Error on failure (a failed write, a name taken, the staged text
// that cannot be read), and the caller is to leave the rows staged. The object belongs to the
// export of one pass; the connection and the file system must outlive it.
class SiteRejects : public SetAsideSink {
 public:
  // `folder`: the reject folder, ending with a separator, or empty when the files are off;
  // `data_folder`: the data folder, below which no step to the reject folder may be a link.
  SiteRejects(DatabaseConnection& cn, FileSystem& fs, std::string data_folder, std::string folder);
  ~SiteRejects() override;
  SiteRejects(const SiteRejects&) = delete;
  SiteRejects& operator=(const SiteRejects&) = delete;

  // Opens the reject folder (made when it is missing) once, for every file of the export to be
  // made, named and removed through it (FileSystem::OpenFolder): a link in its place, or in
  // the place of a folder on its way from the data folder, fails. Nothing when the files are
  // off. RollForward and SetAside open it when it is not open yet.
  void Open();

  // Settles the ".rej.tmp" files that an earlier pass left in the reject folder, before this
  // pass sets anything aside: a file whose first record is still staged, with the same lines,
  // belongs to a delete that never committed and is removed; any other is given its ".rej"
  // name. Files that do not start like a reject file are left alone. Tries every file; throws
  // the first failure afterwards. `settled`, when given, gains a line for each file settled.
  void RollForward(std::vector<std::string>* settled = nullptr);

  // Starts a site; its file is "<site>_<stamp>.rej", or the same at the next free second. A
  // file of the site before that was not named keeps its ".rej.tmp" name.
  void BeginSite(int32_t site, const std::string& stamp);

  // Where the events find the capture file a row came from; none leaves it out. The object
  // must outlive this one.
  void SetOrigins(StagedFiles* origins) { origins_ = origins; }

  // Writes the record's header and staged lines, read back from the table by its rowid.
  void SetAside(const clsBuffer& record, const std::string& reason) override;
  // Where the record came from, for an event: " from <capture file>" when that is known, else
  // empty.
  std::string Origin(int32_t rowid) override;

  // Makes the file durable under its temporary name; nothing when no record was set aside.
  void Close();
  // Gives the closed file its ".rej" name, once the rows it holds are deleted, never replacing a
  // file (a name taken gives the next free second), and makes the name durable.
  void Name();
  // Ends a site that failed: its file is closed and, when its rows' delete was not committed
  // (they are still staged, to be set aside again), removed. After the commit it keeps its
  // ".rej.tmp" for RollForward to name. Throws nothing.
  void Abandon(bool committed);
  // Writes event 111 (type 2) for a site that set records aside, once its rows are deleted:
  // "<n> records of site <s> could not be interpreted and were set aside in <path>"; on a
  // second line the first record's row, trunk, capture file (where known) and reason; on a
  // third its line 1 (QuotedHead, 80 characters). Nothing for a site without any.
  void Report() const;

  int64_t records() const { return records_; }

 private:
  // Settles one ".rej.tmp", by its name in the folder: what became of it ("<name> named
  // <name>", "<name> removed (...)"), or empty when it was left alone.
  std::string SettleLeftOver(const std::string& name);

  DatabaseConnection& cn_;
  FileSystem& fs_;
  const std::string data_folder_;
  const std::string folder_;
  std::unique_ptr<Folder> dir_;
  std::unique_ptr<Statement> staged_text_;
  std::unique_ptr<TextStream> stream_;
  int32_t site_ = 0;
  std::string stamp_;
  std::string temp_name_;
  std::string named_path_;
  std::string header_;
  int64_t records_ = 0;
  std::string first_;
  StagedFiles* origins_ = nullptr;
};

// Moves a whole file that a pass keeps but can never take (such as a capture file whose name
// cannot be one's) into the reject folder `folder` (ending with a separator): under `name`, or,
// when a file there has that name, under "<name>.<n>" with the first free n from 2. Makes the
// folder when it is missing. Never replaces a file and never leaves a copy behind. Returns the
// path the file got.
//
// Throws when the file cannot be moved, and the file stays where it was: also when there is no
// reject folder (`folder` empty) and when the reject folder is the file's own folder, where the
// file would stay what it was.
std::string MoveIntoRejectFolder(FileSystem& fs, const std::string& path, const std::string& name,
                                 const std::string& folder);

}  // namespace tollaven
