// createView: makes the view class of a kind, binds it to the registry's
// sources and runs the load of the requested mode (0 parsed, 1 raw). Gives
// a loaded view, or null (kind out of range, no memory, unknown mode, or a
// load that failed; nothing is then left acquired or allocated).
#pragma once

#include <stdint.h>

#include "views/database_view.h"

namespace urldb {

class SectionSource;
class FileSource;

enum : uint32_t { kLoadParsed = 0, kLoadRaw = 1 };

// The registry's sources, as the factory binds them. sections[i] serves
// section id i + 1.
struct ViewSources {
  SectionSource* sections;
  FileSource* file;
};

DatabaseView* createView(const ViewSources& sources, int32_t kind, uint32_t mode);

// The kind-0 view of an external file, loaded parsed from the FileSource.
DatabaseView* createFileSignatureView(FileSource& file);

}  // namespace urldb
