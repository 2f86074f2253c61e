// The DatabaseRegistry and the dispatcher of the module's own codes.
//
// The registry owns the eight SectionSources (entry i serves section id
// i + 1), the FileSource, one ViewSlot per kind and one host lock. Every
// dispatcher operation but 60007 runs wholly under that lock (2111 before,
// 2112 after, issued even when the lock could not be created), and never
// takes it twice. All codes but 60007 answer 7015 while no registry exists.
// A load of a loaded kind ends the view it replaces without unloading it
// and without freeing the view object (whose record callers may still
// read), so data handed out from that view stays valid, and held, for the
// life of the module image; 19704 is the only way to give a kind's
// holdings back.
#pragma once

#include <stdint.h>

#include "module/arg_list.h"
#include "sources/file_source.h"
#include "sources/section_source.h"
#include "views/database_view.h"

namespace urldb {

struct ViewSlot {
  DatabaseView* view;  // owning; null while the kind is not loaded
  uint32_t loadMode;   // 0 parsed, 1 raw; meaningful while view is set
};

struct DatabaseRegistry {
  SectionSource sectionSources[URLDB_SECTION_COUNT];
  FileSource fileSource;
  ViewSlot slots[URLDB_KIND_COUNT];
  void* lockHandle;  // null when code 2110 failed
};

// False when a registry exists already or no memory was given.
bool createRegistry();
// Destroys the lock, then ends the views of slots 8 to 0 as a replacing
// load does (no unload, the view objects kept: data handed out stays
// readable and what they hold stays held), then the sources and the
// registry.
void destroyRegistry();
DatabaseRegistry* currentRegistry();

// Answers 60007 and 19700 to 19705; 7000 for every other code, at once and
// without reading an argument.
uint32_t dispatch(uint32_t code, ArgList& args);

}  // namespace urldb
