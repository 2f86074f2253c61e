// The DatabaseRegistry and the dispatcher of the module's own codes.
//
// The registry owns the eight SectionSources (entry i serves section id
// i + 1), the FileSource, one ViewSlot per kind and one host lock. Every
// dispatcher operation but 60007 runs wholly under that lock (2111 before,
// 2112 after, issued even when the lock could not be created), and never
// takes it twice. All codes but 60007 answer 7015 while no registry exists.
//
// Database updates. A replacing load (19702, 19703, 19705 on a loaded kind)
// makes the new view while the old one stays in its slot, published; the
// new view then takes the slot (or, when it could not be made, the slot
// ends empty). The replaced view is unloaded, by the mode it was loaded in,
// and freed at once when no descriptor holds it (holders 0); a held one is
// retired instead, its data intact, onto the registry's retired list, and
// the release (19701) that brings its holders to 0 unloads and frees it.
// Release finds the view its descriptor came from, current or retired, by
// the descriptor's dataPointer (a version-0 descriptor carries none and is
// counted against the newest view of its kind that has holders).
//
// A replacing load reads what the host serves now: before the new view is
// made, each lend the replaced view holds from one of the registry's
// sources is set aside into a RetiredLend (sources/retired_lend.h), every
// view holding it is pointed there, and the source is left idle, so the new
// view fetches afresh (3032, or a new read of the file path). Views made
// after that share the new lend, as views of one load generation do (kinds
// 1 and 7 share section 4); each set-aside lend goes back with its own
// pointer when its last holder lets go. When the host gives no memory for
// a RetiredLend the load fails (5000).
//
// 19704 unloads the slot's view at once, held or not: a caller releases its
// descriptors of a kind before unloading it. A stop unloads and frees the
// views nobody holds; held ones (in a slot or retired) are ended without
// their unload and stay held, and readable, for the life of the module
// image, since no release can reach them once the registry is gone.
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
  void* lockHandle;       // null when code 2110 failed
  DatabaseView* retired;  // replaced views still held, linked by nextRetired
};

// False when a registry exists already or no memory was given.
bool createRegistry();
// Destroys the lock, then ends the views of slots 8 to 0 and the retired
// ones as said above (unheld ones unloaded and freed, held ones kept), then
// the sources and the registry.
void destroyRegistry();
DatabaseRegistry* currentRegistry();

// Answers 60007 and 19700 to 19705; 7000 for every other code, at once and
// without reading an argument.
uint32_t dispatch(uint32_t code, ArgList& args);

}  // namespace urldb
