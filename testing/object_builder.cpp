// In-memory ELF32 and COFF objects for the object-reader tests.
#include "testing/object_builder.h"

#include <stdexcept>

namespace velomark::testing {

void Put8(std::string& image, std::size_t at, std::uint8_t value) { image.at(at) = static_cast<char>(value); }

void Put16(std::string& image, std::size_t at, std::uint16_t value) {
  Put8(image, at, static_cast<std::uint8_t>(value));
  Put8(image, at + 1, static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::string& image, std::size_t at, std::uint32_t value) {
  Put16(image, at, static_cast<std::uint16_t>(value));
  Put16(image, at + 2, static_cast<std::uint16_t>(value >> 16));
}

namespace {

std::string Le16(std::uint16_t v) {
  std::string s(2, '\0');
  Put16(s, 0, v);
  return s;
}

std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  Put32(s, 0, v);
  return s;
}

std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

// ---- ELF ----

ElfBuilder::ElfBuilder() {
  sections.push_back({});                                             // null
  sections.push_back({elf::kShtProgbits, std::string(16, '\x90')});   // .text
  sections.push_back({elf::kShtSymtab, std::string(16, '\0'), 16});   // .symtab, null symbol first
  sections.push_back({elf::kShtStrtab, std::string(1, '\0')});        // .strtab
  sections.push_back({elf::kShtStrtab, std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33)});
}

ElfBuilder& ElfBuilder::Symbol(const std::string& name, std::uint8_t bind, std::uint8_t type) {
  std::string& strtab = sections[kStrtab].contents;
  const auto offset = static_cast<std::uint32_t>(strtab.size());
  strtab += name;
  strtab += '\0';
  return SymbolAt(offset, bind, type);
}

ElfBuilder& ElfBuilder::SymbolAt(std::uint32_t nameOffset, std::uint8_t bind, std::uint8_t type) {
  std::string sym(16, '\0');
  Put32(sym, 0, nameOffset);
  Put8(sym, 12, static_cast<std::uint8_t>(bind << 4 | (type & 0x0F)));
  Put16(sym, 14, kText);
  sections[kSymtab].contents += sym;
  return *this;
}

int ElfBuilder::AddSection(std::uint32_t type, const std::string& contents, std::uint32_t entsize) {
  sections.push_back({type, contents, entsize});
  return static_cast<int>(sections.size()) - 1;
}

std::size_t ElfBuilder::SectionHeadersAt() const {
  std::size_t at = 52;
  for (const Section& s : sections) at = Align4(at + s.contents.size());
  return at;
}

std::size_t ElfBuilder::SectionHeaderAt(int index) const { return SectionHeadersAt() + 40 * static_cast<std::size_t>(index); }

std::string ElfBuilder::Build() const {
  std::string image(52, '\0');
  image.replace(0, 7, "\x7F" "ELF\x01\x01\x01");  // 32-bit, little-endian, version 1
  Put16(image, 16, 1);                             // ET_REL
  Put16(image, 18, 3);                             // EM_386
  Put32(image, 20, 1);
  Put32(image, elf::kEShoff, static_cast<std::uint32_t>(SectionHeadersAt()));
  Put16(image, elf::kEEhsize, 52);
  Put16(image, elf::kEShentsize, 40);
  Put16(image, elf::kEShnum, static_cast<std::uint16_t>(sections.size()));
  Put16(image, elf::kEShstrndx, shstrndx);

  std::vector<std::size_t> offsets;
  for (const Section& s : sections) {
    offsets.push_back(s.contents.empty() && s.type == 0 ? 0 : image.size());
    image += s.contents;
    image.resize(Align4(image.size()), '\0');
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    std::string shdr(40, '\0');
    Put32(shdr, elf::kShType, sections[i].type);
    Put32(shdr, elf::kShOffset, static_cast<std::uint32_t>(offsets[i]));
    Put32(shdr, elf::kShSize, static_cast<std::uint32_t>(sections[i].contents.size()));
    if (sections[i].type == elf::kShtSymtab) Put32(shdr, 24, kStrtab);  // sh_link, for realism only
    Put32(shdr, elf::kShEntsize, sections[i].entsize);
    image += shdr;
  }
  return image;
}

// ---- COFF ----

CoffBuilder::CoffBuilder(int entrySize) : magic(entrySize == 20 ? 0x0040 : 0x0034), entrySize_(entrySize) {
  if (entrySize != 18 && entrySize != 20) throw std::invalid_argument("COFF entries are 18 or 20 bytes");
}

std::uint8_t CoffBuilder::external_class() const { return entrySize_ == 18 ? 2 : 6; }

CoffBuilder& CoffBuilder::Entry(const std::string& nameField, std::uint8_t storageClass, std::uint8_t auxCount) {
  std::string entry = nameField;
  entry.resize(static_cast<std::size_t>(entrySize_), '\0');
  Put8(entry, static_cast<std::size_t>(entrySize_ - 2), storageClass);
  Put8(entry, static_cast<std::size_t>(entrySize_ - 1), auxCount);
  entries_.push_back(entry);
  return *this;
}

CoffBuilder& CoffBuilder::Symbol(const std::string& name, std::uint8_t storageClass, std::uint8_t auxCount) {
  if (name.size() > 8) return SymbolInTable(name, storageClass, auxCount);
  return Entry(name, storageClass, auxCount);
}

CoffBuilder& CoffBuilder::SymbolInTable(const std::string& name, std::uint8_t storageClass, std::uint8_t auxCount) {
  const auto offset = static_cast<std::uint32_t>(4 + strings_.size());
  strings_ += name;
  strings_ += '\0';
  return SymbolAt(offset, storageClass, auxCount);
}

CoffBuilder& CoffBuilder::SymbolAt(std::uint32_t nameOffset, std::uint8_t storageClass, std::uint8_t auxCount) {
  return Entry(std::string(4, '\0') + Le32(nameOffset), storageClass, auxCount);
}

CoffBuilder& CoffBuilder::Aux(const std::string& bytes) {
  std::string entry = bytes;
  entry.resize(static_cast<std::size_t>(entrySize_), '\0');
  entries_.push_back(entry);
  return *this;
}

std::size_t CoffBuilder::EntryAt(std::uint32_t index) const {
  return 20 + 16 + static_cast<std::size_t>(index) * static_cast<std::size_t>(entrySize_);
}

std::string CoffBuilder::Build() const {
  std::string image = Le16(magic) + Le16(1) + Le32(0x5EED0001) + Le32(static_cast<std::uint32_t>(EntryAt(0))) +
                      Le32(entry_count()) + Le16(0) + Le16(0);
  image += std::string(16, '\x90');
  for (const std::string& e : entries_) image += e;
  if (omit_string_table) return image;
  image += Le32(string_table_size.value_or(static_cast<std::uint32_t>(4 + strings_.size())));
  image += strings_;
  return image;
}

}  // namespace velomark::testing
