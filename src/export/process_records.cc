#include "export/process_records.h"

namespace tollaven {

void ProcessRecords(DatabaseConnection& /*cnDatabase*/, const ExportSettings& /*settings*/,
                    FileSystem& /*file_system*/, const Clock& /*clock*/, GuidGenerator& /*guid*/,
                    Random& /*random*/) {}

}  // namespace tollaven
