// Builds small ELF and COFF objects and `ar` archives in memory with chosen symbols, so that each object-reader
// test shows its case in a few lines; tests corrupt fields of the result with Put16/Put32.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "objects/archive_format.h"
#include "objects/coff_format.h"
#include "objects/elf_format.h"
#include "objects/object_reader.h"

namespace velomark::testing {

// Little-endian stores into a built image.
void Put8(std::string& image, std::size_t at, std::uint8_t value);
void Put16(std::string& image, std::size_t at, std::uint16_t value);
void Put32(std::string& image, std::size_t at, std::uint32_t value);

namespace elf = objects::elf;
namespace coff = objects::coff;
namespace ar = objects::ar;

// A relocatable ELF object, 32-bit little-endian unless it is made otherwise. Sections by default:
// 0 null, 1 .text, 2 .symtab, 3 .strtab, 4 .shstrtab (e_shstrndx), so the section-name table is the
// last string table. The offsets that it names are those of the 32-bit layout; a wide or big-endian
// object's fields are where its own layout puts them (elf::kElf64).
class ElfBuilder {
 public:
  static constexpr int kText = 1, kSymtab = 2, kStrtab = 3, kShstrtab = 4;

  struct Section {
    std::uint32_t type = 0;
    std::string contents;
    std::uint32_t entsize = 0;
  };

  explicit ElfBuilder(bool wide = false, objects::ByteOrder order = objects::ByteOrder::kLittle);

  // Adds a symbol whose name goes into the .strtab section.
  ElfBuilder& Symbol(const std::string& name, std::uint8_t bind = elf::kStbGlobal, std::uint8_t type = elf::kSttNotype);
  // Adds a symbol with a raw st_name.
  ElfBuilder& SymbolAt(std::uint32_t nameOffset, std::uint8_t bind = elf::kStbGlobal,
                       std::uint8_t type = elf::kSttNotype);
  // Appends a section and returns its index.
  int AddSection(std::uint32_t type, const std::string& contents, std::uint32_t entsize = 0);

  std::vector<Section> sections;
  std::uint16_t shstrndx = kShstrtab;

  std::string Build() const;
  // File offset of section header `index` in what Build() returns.
  std::size_t SectionHeaderAt(int index) const;

 private:
  std::size_t SectionHeadersAt() const;
  // Stores `value` in `width` bytes at `at`, in the object's byte order.
  void Put(std::string& image, std::size_t at, std::size_t width, std::uint64_t value) const;

  const elf::Layout* layout_;
  objects::ByteOrder order_;
};

// A COFF object with 18- or 20-byte symbol entries: file header, 16 bytes of code, the symbol
// table, then the string table.
class CoffBuilder {
 public:
  explicit CoffBuilder(int entrySize);

  int entry_size() const { return static_cast<int>(dialect_.entrySize); }
  std::uint8_t external_class() const { return dialect_.examinedClass; }

  // Adds an entry; the name stays inline when it fits 8 bytes, else goes to the string table.
  CoffBuilder& Symbol(const std::string& name, std::uint8_t storageClass, std::uint8_t auxCount = 0);
  // Adds an entry whose name is in the string table whatever its length.
  CoffBuilder& SymbolInTable(const std::string& name, std::uint8_t storageClass, std::uint8_t auxCount = 0);
  // Adds an entry with a raw string-table offset.
  CoffBuilder& SymbolAt(std::uint32_t nameOffset, std::uint8_t storageClass, std::uint8_t auxCount = 0);
  // Adds an auxiliary entry holding `bytes` (padded or cut to an entry).
  CoffBuilder& Aux(const std::string& bytes);

  std::uint16_t magic;
  // Overrides the string table's size field; nullopt writes the true size.
  std::optional<std::uint32_t> string_table_size;
  // Ends the file right after the symbol table.
  bool omit_string_table = false;

  std::string Build() const;
  std::uint32_t entry_count() const { return static_cast<std::uint32_t>(entries_.size()); }
  // File offset of entry `index` in what Build() returns.
  std::size_t EntryAt(std::uint32_t index) const;
  std::size_t StringTableAt() const { return EntryAt(entry_count()); }

 private:
  CoffBuilder& Entry(const std::string& nameField, std::uint8_t storageClass, std::uint8_t auxCount);

  const coff::Dialect& dialect_;
  std::vector<std::string> entries_;
  std::string strings_;  // names behind the 4-byte size field
};

// An `ar` archive in the GNU or BSD format, members in the order added. GNU names longer than 15
// bytes go to a "//" table written before the first member; BSD names longer than 16 bytes or
// holding a blank go "#1/<length>" in front of the data. Odd-sized members are padded. A GNU thin
// archive also puts paths in the table, and writes the data of its tables alone.
class ArchiveBuilder {
 public:
  enum Format { kGnu, kBsd, kThin };
  explicit ArchiveBuilder(Format format) : format_(format) {}

  ArchiveBuilder& Member(const std::string& name, const std::string& data);
  // A member whose header name field is `nameField` as it stands, blank-padded.
  ArchiveBuilder& RawMember(const std::string& nameField, const std::string& data);
  // The format's symbol table ("/" or "__.SYMDEF") holding `data`.
  ArchiveBuilder& SymbolTable(const std::string& data);

  std::string Build() const;
  // File offset, in what Build() returns, of the header of member `index` in the order added.
  std::size_t HeaderAt(std::size_t index) const;

 private:
  struct Entry {
    std::string nameField, data;
  };
  std::vector<Entry> Entries(std::vector<std::size_t>* added) const;
  bool Stored(const Entry& e) const;

  Format format_;
  std::vector<Entry> added_;
};

}  // namespace velomark::testing
