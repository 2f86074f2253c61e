#include "module/registry.h"

#include <new>

#include "host/host_services.h"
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

// Ends the slot's view for 19704: its unload, by the mode it was loaded in,
// gives back its sections, file bytes and allocations, then it is destroyed.
void unloadSlot(ViewSlot& slot) {
  DatabaseView* view = slot.view;
  if (view == nullptr) return;
  if (slot.loadMode == kLoadParsed) {
    view->unloadParsed();
  } else {
    view->unloadRaw();
  }
  slot.view = nullptr;
  view->destroy(1);
}

// Ends a view that leaves its slot without an unload (a replacing load, or
// a stop). Callers may still read data handed out from it, and for kinds 0
// to 4 that data is the record inside the view object itself, so the object
// is ended without freeing its memory: everything the view published stays
// held and readable for the life of the module image.
void retireView(DatabaseView* view) {
  if (view != nullptr) view->destroy(0);
}

// Puts a new view (or none) into the slot in place of the one there, which
// is retired.
void replaceSlot(ViewSlot& slot, DatabaseView* view, uint32_t mode) {
  DatabaseView* old = slot.view;
  slot.view = view;
  slot.loadMode = mode;
  retireView(old);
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
  DatabaseView* view = r.slots[kind].view;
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
  return URLDB_OK;
}

uint32_t loadView(DatabaseRegistry& r, int32_t kind, const uint16_t* path, bool withPath) {
  if (!kindInRange(kind)) return URLDB_BAD_ARGUMENT;
  LockScope lock(r);
  DatabaseView* view = nullptr;
  if (withPath) {
    if (kind == URLDB_KIND_SIGNATURES) {
      r.fileSource.setPath(path);
      view = createFileSignatureView(r.fileSource);
    }
  } else {
    view = createView(sourcesOf(r), kind, kLoadParsed);
  }
  replaceSlot(r.slots[kind], view, kLoadParsed);
  return view != nullptr ? URLDB_OK : URLDB_NOT_LOADED;
}

uint32_t loadRaw(DatabaseRegistry& r, int32_t kind) {
  if (!kindInRange(kind)) return URLDB_BAD_ARGUMENT;
  LockScope lock(r);
  DatabaseView* view = createView(sourcesOf(r), kind, kLoadRaw);
  replaceSlot(r.slots[kind], view, kLoadRaw);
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
  void* lock = nullptr;
  r->lockHandle = host::lockCreate(&lock) == 0 ? lock : nullptr;
  g_registry = r;
  return true;
}

void destroyRegistry() {
  DatabaseRegistry* r = g_registry;
  if (r == nullptr) return;
  if (r->lockHandle != nullptr) host::lockDestroy(r->lockHandle);
  // Views still loaded are retired as a replaced view is: data handed out
  // from them stays readable, and what they hold stays with the host.
  for (int32_t kind = URLDB_KIND_COUNT - 1; kind >= 0; --kind) {
    retireView(r->slots[kind].view);
    r->slots[kind].view = nullptr;
  }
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
    case URLDB_CODE_LOAD: return loadView(*r, args.nextKind(), nullptr, false);
    case URLDB_CODE_LOAD_FILE: {
      const int32_t kind = args.nextKind();
      const auto* path = args.nextPointer<const uint16_t>();
      if (path == nullptr) return URLDB_BAD_ARGUMENT;
      return loadView(*r, kind, path, true);
    }
    case URLDB_CODE_UNLOAD: return unload(*r, args.nextKind());
    default: return loadRaw(*r, args.nextKind());
  }
}

}  // namespace urldb
