#include "module/registry.h"

#include <new>

#include "host/host_services.h"
#include "sources/retired_lend.h"
#include "views/bloom_pair_view.h"
#include "views/view_factory.h"

namespace urldb {
namespace {

DatabaseRegistry* g_registry = nullptr;

bool kindInRange(int32_t kind) { return kind >= 0 && kind < URLDB_KIND_COUNT; }

// Holds the registry's lock for one dispatcher operation.
class LockScope {
 public:
  explicit LockScope(DatabaseRegistry& r) : lock_(r.lockHandle) { host::lockAcquire(lock_); }
  ~LockScope() { host::lockRelease(lock_); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  void* lock_;
};

ViewSources sourcesOf(DatabaseRegistry& r) { return ViewSources{r.sectionSources, &r.fileSource}; }

// Gives back what the view's load acquired, by the mode it was loaded in,
// then frees the view.
void unloadAndFree(DatabaseView* view, uint32_t mode) {
  if (mode == kLoadParsed) {
    view->unloadParsed();
  } else {
    view->unloadRaw();
  }
  view->destroy(1);
}

// Ends the slot's view for 19704.
void unloadSlot(ViewSlot& slot) {
  DatabaseView* view = slot.view;
  if (view == nullptr) return;
  slot.view = nullptr;
  unloadAndFree(view, slot.loadMode);
}

// The sources a view holds: its own, and section 4 for kind 1.
ByteSource** secondSourceOf(DatabaseView* view, int32_t kind) {
  if (kind != URLDB_KIND_BLOOM_PAIR) return nullptr;
  return &static_cast<BloomPairView*>(view)->secondSource;
}

// Points every view that holds `from` (in the slots and among the retired)
// at `to`.
void repointViews(DatabaseRegistry& r, ByteSource* from, ByteSource* to) {
  auto repoint = [&](DatabaseView* view, int32_t kind) {
    if (view->source == from) view->source = to;
    if (ByteSource** second = secondSourceOf(view, kind); second != nullptr && *second == from) {
      *second = to;
    }
  };
  for (int32_t kind = 0; kind < URLDB_KIND_COUNT; ++kind) {
    if (r.slots[kind].view != nullptr) repoint(r.slots[kind].view, kind);
  }
  for (DatabaseView* v = r.retired; v != nullptr; v = v->nextRetired) repoint(v, v->retiredKind);
}

// Sets aside the current lend of one registry source the view holds (a
// RetiredLend takes it over), so that the next acquire fetches afresh. A
// source that is not the registry's holds a lend already set aside: a view
// made since the switch shares the lend the registry's source holds now.
bool setAside(DatabaseRegistry& r, ByteSource* source) {
  RetiredLend* lend = nullptr;
  if (source == &r.fileSource) {
    lend = RetiredLend::takeFrom(r.fileSource);
  } else {
    bool registryOwned = false;
    for (SectionSource& s : r.sectionSources) registryOwned = registryOwned || source == &s;
    if (!registryOwned || source->useCount == 0) return true;
    lend = RetiredLend::takeFrom(*static_cast<SectionSource*>(source));
  }
  if (lend == nullptr) return source->useCount == 0;
  repointViews(r, source, lend);
  return true;
}

// Before a replacing load: every lend the replaced view holds is set aside.
// False when no memory was had for that (the load then fails).
bool setAsideLendsOf(DatabaseRegistry& r, DatabaseView* view, int32_t kind) {
  if (!setAside(r, view->source)) return false;
  ByteSource** second = secondSourceOf(view, kind);
  return second == nullptr || setAside(r, *second);
}

// A view that has left its slot: freed at once when nobody holds it,
// otherwise retired, its data intact, until the release of its last holder.
void endReplaced(DatabaseRegistry& r, DatabaseView* view, int32_t kind, uint32_t mode) {
  if (view->holders == 0) {
    unloadAndFree(view, mode);
    return;
  }
  view->retiredKind = kind;
  view->retiredMode = mode;
  view->nextRetired = r.retired;
  r.retired = view;
}

// Takes a retired view off the list.
void unlinkRetired(DatabaseRegistry& r, DatabaseView* view) {
  for (DatabaseView** link = &r.retired; *link != nullptr; link = &(*link)->nextRetired) {
    if (*link == view) {
      *link = view->nextRetired;
      view->nextRetired = nullptr;
      return;
    }
  }
}

// The view a released descriptor was acquired from: the one of its kind,
// current or retired, whose dataPointer it carries. A descriptor of version
// 0 carries none, so it is taken as one of the newest holder's of its kind
// (the slot's view, else the most recently retired one). Null when no view
// of the kind matches or the match is held by nobody.
DatabaseView* heldViewOf(DatabaseRegistry& r, const ViewDescriptor& d) {
  DatabaseView* current = r.slots[d.kind].view;
  const bool byPointer = d.descriptorVersion >= 1;
  auto matches = [&](DatabaseView* v) {
    return v->holders != 0 && (!byPointer || v->dataPointer == d.dataPointer);
  };
  if (byPointer && d.dataPointer == nullptr) return nullptr;
  if (current != nullptr && matches(current)) return current;
  for (DatabaseView* v = r.retired; v != nullptr; v = v->nextRetired) {
    if (v->retiredKind == d.kind && matches(v)) return v;
  }
  return nullptr;
}

// Puts the new view (or none) into the slot and ends the one it replaces.
void replaceSlot(DatabaseRegistry& r, int32_t kind, DatabaseView* old, DatabaseView* view,
                 uint32_t mode) {
  ViewSlot& slot = r.slots[kind];
  const uint32_t oldMode = slot.loadMode;
  slot.view = view;
  slot.loadMode = mode;
  if (old != nullptr) endReplaced(r, old, kind, oldMode);
}

uint32_t acquire(DatabaseRegistry& r, ArgList& args) {
  const int32_t kind = args.nextKind();
  auto* d = args.nextPointer<ViewDescriptor>();
  if (d == nullptr) return URLDB_BAD_ARGUMENT;
  if (!kindInRange(kind)) return URLDB_NOT_LOADED;
  LockScope lock(r);
  DatabaseView* view = r.slots[kind].view;
  if (view == nullptr) return URLDB_NOT_LOADED;
  const uint32_t version = d->descriptorVersion;
  if (version >= 1) {
    d->dataPointer = view->dataPointer;
    d->formatVersion = view->formatVersion;
    d->dataVersion = view->dataVersion;
  }
  if (version >= 2) d->loaded = view->loaded;
  if (version >= 3) d->rawSize = view->rawSize;
  view->holders += 1;
  d->kind = kind;
  return URLDB_OK;
}

uint32_t release(DatabaseRegistry& r, ArgList& args) {
  auto* d = args.nextPointer<ViewDescriptor>();
  if (d == nullptr) return URLDB_BAD_ARGUMENT;
  const int32_t kind = d->kind;
  if (!kindInRange(kind)) return URLDB_OK;
  LockScope lock(r);
  DatabaseView* view = heldViewOf(r, *d);
  if (view == nullptr) return URLDB_OK;
  const uint32_t version = d->descriptorVersion;
  if (version >= 1) {
    d->dataPointer = nullptr;
    d->formatVersion = 0;
    d->dataVersion = 0;
  }
  if (version >= 2) d->loaded = 0;
  if (version >= 3) d->rawSize = 0;
  view->holders -= 1;
  if (view->holders == 0 && view != r.slots[kind].view) {
    unlinkRetired(r, view);
    unloadAndFree(view, view->retiredMode);
  }
  return URLDB_OK;
}

// The new view of a load, made once the lends of the view it replaces are
// set aside; none when that needs memory the host does not give.
DatabaseView* makeReplacement(DatabaseRegistry& r, int32_t kind, DatabaseView* old,
                              DatabaseView* (*make)(DatabaseRegistry&, int32_t, const uint16_t*),
                              const uint16_t* path) {
  if (old != nullptr && !setAsideLendsOf(r, old, kind)) return nullptr;
  return make(r, kind, path);
}

DatabaseView* makeParsed(DatabaseRegistry& r, int32_t kind, const uint16_t*) {
  return createView(sourcesOf(r), kind, kLoadParsed);
}

DatabaseView* makeFromFile(DatabaseRegistry& r, int32_t kind, const uint16_t* path) {
  if (kind != URLDB_KIND_SIGNATURES) return nullptr;
  r.fileSource.setPath(path);
  return createFileSignatureView(r.fileSource);
}

DatabaseView* makeRaw(DatabaseRegistry& r, int32_t kind, const uint16_t*) {
  return createView(sourcesOf(r), kind, kLoadRaw);
}

// 19702, 19703 and 19705. The old view stays in its slot, published, while
// the new one is made.
uint32_t loadInto(DatabaseRegistry& r, int32_t kind, const uint16_t* path,
                  DatabaseView* (*make)(DatabaseRegistry&, int32_t, const uint16_t*),
                  uint32_t mode) {
  if (!kindInRange(kind)) return URLDB_BAD_ARGUMENT;
  LockScope lock(r);
  DatabaseView* old = r.slots[kind].view;
  DatabaseView* view = makeReplacement(r, kind, old, make, path);
  replaceSlot(r, kind, old, view, mode);
  return view != nullptr ? URLDB_OK : URLDB_NOT_LOADED;
}

uint32_t unload(DatabaseRegistry& r, int32_t kind) {
  if (!kindInRange(kind)) return URLDB_OK;
  LockScope lock(r);
  unloadSlot(r.slots[kind]);
  return URLDB_OK;
}

}  // namespace

DatabaseRegistry* currentRegistry() { return g_registry; }

bool createRegistry() {
  if (g_registry != nullptr) return false;
  void* memory = host::allocate(sizeof(DatabaseRegistry));
  if (memory == nullptr) return false;
  auto* r = static_cast<DatabaseRegistry*>(memory);
  const uintptr_t handle = host::binding().handle;
  for (uint32_t i = 0; i < URLDB_SECTION_COUNT; ++i) new (&r->sectionSources[i]) SectionSource(i, handle);
  new (&r->fileSource) FileSource();
  for (ViewSlot& slot : r->slots) slot = ViewSlot{nullptr, 0};
  r->retired = nullptr;
  void* lock = nullptr;
  r->lockHandle = host::lockCreate(&lock) == 0 ? lock : nullptr;
  g_registry = r;
  return true;
}

void destroyRegistry() {
  DatabaseRegistry* r = g_registry;
  if (r == nullptr) return;
  if (r->lockHandle != nullptr) host::lockDestroy(r->lockHandle);
  // Views nobody holds are unloaded and freed. Held ones (in a slot or
  // retired) are ended without their unload and without freeing them: no
  // release can reach them once the registry is gone, so what they hold
  // stays held, and readable, for the life of the module image.
  for (int32_t kind = URLDB_KIND_COUNT - 1; kind >= 0; --kind) {
    ViewSlot& slot = r->slots[kind];
    DatabaseView* view = slot.view;
    slot.view = nullptr;
    if (view == nullptr) continue;
    if (view->holders == 0) {
      unloadAndFree(view, slot.loadMode);
    } else {
      view->destroy(0);
    }
  }
  for (DatabaseView* v = r->retired; v != nullptr;) {
    DatabaseView* next = v->nextRetired;
    v->destroy(0);
    v = next;
  }
  r->retired = nullptr;
  // Sources are trivially destroyed and give nothing back.
  host::release(r);
  g_registry = nullptr;
}

uint32_t dispatch(uint32_t code, ArgList& args) {
  switch (code) {
    case URLDB_CODE_READY:
    case URLDB_CODE_ACQUIRE:
    case URLDB_CODE_RELEASE:
    case URLDB_CODE_LOAD:
    case URLDB_CODE_LOAD_FILE:
    case URLDB_CODE_UNLOAD:
    case URLDB_CODE_LOAD_RAW:
      break;
    default:
      return URLDB_UNKNOWN_CODE;
  }
  DatabaseRegistry* r = g_registry;
  if (r == nullptr) return URLDB_NOT_STARTED;

  switch (code) {
    case URLDB_CODE_READY: return URLDB_OK;
    case URLDB_CODE_ACQUIRE: return acquire(*r, args);
    case URLDB_CODE_RELEASE: return release(*r, args);
    case URLDB_CODE_LOAD: return loadInto(*r, args.nextKind(), nullptr, makeParsed, kLoadParsed);
    case URLDB_CODE_LOAD_FILE: {
      const int32_t kind = args.nextKind();
      const auto* path = args.nextPointer<const uint16_t>();
      if (path == nullptr) return URLDB_BAD_ARGUMENT;
      return loadInto(*r, kind, path, makeFromFile, kLoadParsed);
    }
    case URLDB_CODE_UNLOAD: return unload(*r, args.nextKind());
    default: return loadInto(*r, args.nextKind(), nullptr, makeRaw, kLoadRaw);
  }
}

}  // namespace urldb
