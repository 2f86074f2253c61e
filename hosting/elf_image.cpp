// The ELF part of findEmbeddedContainer: reads the module file's section
// headers, finds ".urldb.container" and maps its sh_addr into memory with
// the load bias from the dynamic loader's link map.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "hosting/module_host.h"
#include "hosting/module_image.h"

namespace urldb::hosting {
namespace {

constexpr char kSectionName[] = ".urldb.container";

class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw HostError(path + ": cannot open the module file to read its headers");
    struct stat st{};
    if (::fstat(fd_, &st) != 0) fail("cannot read its length");
    size_ = uint64_t(st.st_size);
  }
  ~ElfFile() { ::close(fd_); }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  [[noreturn]] void fail(const std::string& what) const {
    throw HostError(path_ + ": malformed module image (" + what + ")");
  }

  // count items of T at offset, refused unless wholly inside the file.
  template <typename T>
  std::vector<T> read(uint64_t offset, uint64_t count, const char* what) const {
    if (count > size_ / sizeof(T) || offset > size_ - count * sizeof(T)) {
      fail(std::string(what) + " runs past the end of the file");
    }
    std::vector<T> out(count);
    const uint64_t want = count * sizeof(T);
    uint64_t done = 0;
    auto* p = reinterpret_cast<char*>(out.data());
    while (done < want) {
      const ssize_t n = ::pread(fd_, p + done, want - done, off_t(offset + done));
      if (n <= 0) fail(std::string("cannot read ") + what);
      done += uint64_t(n);
    }
    return out;
  }

  uint64_t size() const { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace

EmbeddedContainer findEmbeddedContainer(const std::string& modulePath, void* libraryHandle) {
  ElfFile file(modulePath);
  const Elf64_Ehdr eh = file.read<Elf64_Ehdr>(0, 1, "the ELF header")[0];
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) file.fail("no ELF magic");
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    file.fail("not a 64-bit little-endian ELF file");
  }
  if (eh.e_shoff == 0) return {};  // no section headers: nothing to find
  if (eh.e_shentsize != sizeof(Elf64_Shdr)) file.fail("unexpected section header size");
  if (eh.e_phentsize != sizeof(Elf64_Phdr)) file.fail("unexpected program header size");

  // Counts too large for the ELF header live in the first section header.
  const Elf64_Shdr first = file.read<Elf64_Shdr>(eh.e_shoff, 1, "the section header table")[0];
  const uint64_t shnum = eh.e_shnum != 0 ? eh.e_shnum : first.sh_size;
  const uint64_t shstrndx = eh.e_shstrndx != SHN_XINDEX ? eh.e_shstrndx : first.sh_link;
  const auto sections = file.read<Elf64_Shdr>(eh.e_shoff, shnum, "the section header table");
  if (shstrndx >= shnum) file.fail("section name table index out of range");
  const Elf64_Shdr& names = sections[shstrndx];
  const auto nameBytes = file.read<char>(names.sh_offset, names.sh_size, "the section name table");

  const Elf64_Shdr* found = nullptr;
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_name >= nameBytes.size()) continue;
    const char* name = nameBytes.data() + s.sh_name;
    const size_t room = nameBytes.size() - s.sh_name;
    if (::strnlen(name, room) == room) continue;  // not terminated inside the table
    if (std::strcmp(name, kSectionName) != 0) continue;
    if (found != nullptr) file.fail("two " + std::string(kSectionName) + " sections");
    found = &s;
  }
  if (found == nullptr) return {};
  if (found->sh_type != SHT_PROGBITS || (found->sh_flags & SHF_ALLOC) == 0) {
    file.fail(std::string(kSectionName) + " is not an allocated section with contents");
  }

  // The section must lie in the file-backed part of one loaded segment, or
  // its address would lead to memory the loader did not fill from the file.
  const auto segments = file.read<Elf64_Phdr>(eh.e_phoff, eh.e_phnum, "the program header table");
  bool mapped = false;
  for (const Elf64_Phdr& p : segments) {
    if (p.p_type != PT_LOAD) continue;
    if (found->sh_addr >= p.p_vaddr && found->sh_size <= p.p_filesz &&
        found->sh_addr - p.p_vaddr <= p.p_filesz - found->sh_size) {
      mapped = true;
    }
  }
  if (!mapped) file.fail(std::string(kSectionName) + " lies outside every loaded segment");

  link_map* map = nullptr;
  if (::dlinfo(libraryHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    throw HostError(modulePath + ": the dynamic loader gives no base address of the module");
  }
  const auto* start = reinterpret_cast<const uint8_t*>(map->l_addr + found->sh_addr);
  return EmbeddedContainer{true, std::span<const uint8_t>(start, found->sh_size)};
}

}  // namespace urldb::hosting
