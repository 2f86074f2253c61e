/*
 * Allocates the view object for a kind, binds it to its section or file source and runs one load
 * on it. The view reaches the caller only if that load succeeds; otherwise it is destroyed and
 * null is returned, so no unloaded view is handed out.
 */
#include "views/view_factory.h"

#include <new>

#include "host/host_services.h"
#include "sources/file_source.h"
#include "sources/section_source.h"
#include "views/block_header_view.h"
#include "views/bloom_pair_view.h"
#include "views/group_filter_view.h"
#include "views/raw_view.h"
#include "views/rule_database_view.h"
#include "views/signature_table_view.h"
#include "views/url_table_view.h"

namespace urldb {
namespace {

template <typename View, typename... Sources>
DatabaseView* makeView(Sources&... sources) {
  // The memory comes from the host allocator, so the object is built with placement new and must
  // be dropped through destroy, not a plain delete.
  void* memory = host::allocate(sizeof(View));
  if (memory == nullptr) return nullptr;
  return new (memory) View(sources...);
}

DatabaseView* makeKind(const ViewSources& s, int32_t kind) {
  SectionSource* section = s.sections;  // section id n is section[n - 1]
  switch (kind) {
    case 0: return makeView<SignatureTableView>(section[0]);
    // The pair view takes section 5 first and section 4 second; kinds 8 and 7 serve the same two
    // sections raw.
    case 1: return makeView<BloomPairView>(section[4], section[3]);
    case 2: return makeView<GroupFilterView>(section[5]);
    case 3: return makeView<BlockHeaderView>(section[1]);
    case 4: return makeView<UrlTableView>(section[2]);
    case 5: return makeView<RuleDatabaseView>(section[6]);
    case 6: return makeView<RawView>(section[7]);
    case 7: return makeView<RawView>(section[3]);
    case 8: return makeView<RawView>(section[4]);
    default: return nullptr;
  }
}

DatabaseView* keepIfLoaded(DatabaseView* view, bool loadedOk) {
  if (loadedOk) return view;
  view->destroy(1);
  return nullptr;
}

}  // namespace

DatabaseView* createView(const ViewSources& sources, int32_t kind, uint32_t mode) {
  if (kind < 0 || kind >= URLDB_KIND_COUNT) return nullptr;
  DatabaseView* view = makeKind(sources, kind);
  if (view == nullptr) return nullptr;
  switch (mode) {
    case kLoadParsed: return keepIfLoaded(view, view->loadParsed());
    case kLoadRaw: return keepIfLoaded(view, view->loadRaw());
    // An unknown mode runs no load, but the view already exists by now and has to be destroyed.
    default: return keepIfLoaded(view, false);
  }
}

DatabaseView* createFileSignatureView(FileSource& file) {
  DatabaseView* view = makeView<SignatureTableView>(file);
  if (view == nullptr) return nullptr;
  return keepIfLoaded(view, view->loadParsed());
}

}  // namespace urldb
