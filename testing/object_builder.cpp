// In-memory ELF and COFF objects for the object-reader tests.
#include "testing/object_builder.h"

#include <stdexcept>
#include <string_view>

namespace velomark::testing {

// The checked access throws when the offset lies outside the image, so the wider stores built on
// this one never grow it. They may have written their lower bytes by then.
void Put8(std::string& image, std::size_t at, std::uint8_t value) { image.at(at) = static_cast<char>(value); }

// Low byte first: 0x1234 is stored as 34 12.
void Put16(std::string& image, std::size_t at, std::uint16_t value) {
  Put8(image, at, static_cast<std::uint8_t>(value));
  Put8(image, at + 1, static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::string& image, std::size_t at, std::uint32_t value) {
  Put16(image, at, static_cast<std::uint16_t>(value));
  Put16(image, at + 2, static_cast<std::uint16_t>(value >> 16));
}

namespace {

std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  Put32(s, 0, v);
  return s;
}

// The code section of a built COFF object, between its file header and its symbol table.
constexpr std::size_t kCodeSize = 16;

// Rounds up to a multiple of 4 by adding 3 and clearing the two low bits: 5 becomes 8, and 8 stays
// 8.
std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

// ---- ELF ----

ElfBuilder::ElfBuilder(bool wide, objects::ByteOrder order)
    : layout_(wide ? &elf::kElf64 : &elf::kElf32), order_(order) {
  sections.push_back({});                                                                        // null
  sections.push_back({elf::kShtProgbits, std::string(16, '\x90')});                              // .text
  sections.push_back({elf::kShtSymtab, std::string(layout_->symSize, '\0'), layout_->symSize});  // null symbol first
  sections.push_back({elf::kShtStrtab, std::string(1, '\0')});                                   // .strtab
  sections.push_back({elf::kShtStrtab, std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33)});
}

void ElfBuilder::Put(std::string& image, std::size_t at, std::size_t width, std::uint64_t value) const {
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t byte = order_ == objects::ByteOrder::kLittle ? i : width - 1 - i;
    Put8(image, at + byte, static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

ElfBuilder& ElfBuilder::Symbol(const std::string& name, std::uint8_t bind, std::uint8_t type) {
  std::string& strtab = sections[kStrtab].contents;
  // The table's size before the append is where the name will start: in a new builder "foo" gets 1
  // and the next name gets 5.
  const auto offset = static_cast<std::uint32_t>(strtab.size());
  strtab += name;
  strtab += '\0';
  return SymbolAt(offset, bind, type);
}

ElfBuilder& ElfBuilder::SymbolAt(std::uint32_t nameOffset, std::uint8_t bind, std::uint8_t type) {
  std::string sym(layout_->symSize, '\0');
  Put(sym, layout_->stName, 4, nameOffset);
  Put8(sym, layout_->stInfo, elf::StInfo(bind, type));
  // st_shndx follows st_info and st_other in a 64-bit entry.
  Put(sym, layout_->wide ? 6 : elf::kStShndx, 2, kText);
  sections[kSymtab].contents += sym;
  return *this;
}

int ElfBuilder::AddSection(std::uint32_t type, const std::string& contents, std::uint32_t entsize) {
  sections.push_back({type, contents, entsize});
  return static_cast<int>(sections.size()) - 1;
}

std::size_t ElfBuilder::SectionHeadersAt() const {
  std::size_t at = layout_->ehdrSize;
  for (const Section& s : sections) at = Align4(at + s.contents.size());
  return at;
}

std::size_t ElfBuilder::SectionHeaderAt(int index) const {
  return SectionHeadersAt() + layout_->shdrSize * static_cast<std::size_t>(index);
}

std::string ElfBuilder::Build() const {
  const std::size_t address = layout_->wide ? 8 : 4;
  std::string image(layout_->ehdrSize, '\0');
  image.replace(0, 4,
                "\x7F"
                "ELF");
  Put8(image, elf::kEiClass, layout_->wide ? elf::kElfClass64 : elf::kElfClass32);
  Put8(image, elf::kEiData, order_ == objects::ByteOrder::kLittle ? elf::kElfData2Lsb : elf::kElfData2Msb);
  Put8(image, 6, 1);                                      // EI_VERSION
  Put(image, elf::kEType, 2, 1);                          // ET_REL
  Put(image, elf::kEMachine, 2, layout_->wide ? 62 : 3);  // EM_X86_64, EM_386
  Put(image, elf::kEVersion, 4, 1);
  Put(image, layout_->eShoff, address, SectionHeadersAt());
  Put(image, layout_->eEhsize, 2, layout_->ehdrSize);
  Put(image, layout_->eShentsize, 2, layout_->shdrSize);
  Put(image, layout_->eShnum, 2, sections.size());
  Put(image, layout_->eShstrndx, 2, shstrndx);

  std::vector<std::size_t> offsets;
  for (const Section& s : sections) {
    offsets.push_back(s.contents.empty() && s.type == 0 ? 0 : image.size());
    image += s.contents;
    image.resize(Align4(image.size()), '\0');
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    std::string shdr(layout_->shdrSize, '\0');
    Put(shdr, layout_->shType, 4, sections[i].type);
    Put(shdr, layout_->shOffset, address, offsets[i]);
    Put(shdr, layout_->shSize, address, sections[i].contents.size());
    // sh_link, for realism only
    if (sections[i].type == elf::kShtSymtab) Put(shdr, layout_->wide ? 40 : elf::kShLink, 4, kStrtab);
    Put(shdr, layout_->shEntsize, address, sections[i].entsize);
    image += shdr;
  }
  return image;
}

// ---- COFF ----

namespace {

// Both members set by the constructor come through here, so any other entry size throws before a
// builder exists.
const coff::Dialect& DialectOf(int entrySize) {
  if (entrySize != 18 && entrySize != 20) throw std::invalid_argument("COFF entries are 18 or 20 bytes");
  return entrySize == 18 ? coff::kCoff18 : coff::kCoff20;
}

}  // namespace

CoffBuilder::CoffBuilder(int entrySize) : magic(DialectOf(entrySize).magic), dialect_(DialectOf(entrySize)) {}

CoffBuilder& CoffBuilder::Entry(const std::string& nameField, std::uint8_t storageClass, std::uint8_t auxCount) {
  std::string entry = nameField;
  // Pads the name to a full entry before the two stores. A name field longer than 8 bytes would
  // run into the fields after it, so callers pass at most 8.
  entry.resize(dialect_.entrySize, '\0');
  Put8(entry, dialect_.classOffset, storageClass);
  Put8(entry, dialect_.auxCountOffset, auxCount);
  entries_.push_back(entry);
  return *this;
}

CoffBuilder& CoffBuilder::Symbol(const std::string& name, std::uint8_t storageClass, std::uint8_t auxCount) {
  // A name of exactly 8 bytes still fits inline, with no terminator; 9 bytes go to the string
  // table.
  if (name.size() > 8) return SymbolInTable(name, storageClass, auxCount);
  return Entry(name, storageClass, auxCount);
}

CoffBuilder& CoffBuilder::SymbolInTable(const std::string& name, std::uint8_t storageClass, std::uint8_t auxCount) {
  // Offsets count from the start of the table's 4-byte size field, so the first name is at 4;
  // after a 9-byte name and its terminator the next is at 14.
  const auto offset = static_cast<std::uint32_t>(coff::kStringSizeField + strings_.size());
  strings_ += name;
  strings_ += '\0';
  return SymbolAt(offset, storageClass, auxCount);
}

CoffBuilder& CoffBuilder::SymbolAt(std::uint32_t nameOffset, std::uint8_t storageClass, std::uint8_t auxCount) {
  // The zeros ahead of the offset tell a reader that the field refers to the string table and is
  // not an inline name.
  return Entry(std::string(coff::kNameOffsetField, '\0') + Le32(nameOffset), storageClass, auxCount);
}

// Does not touch the entry before it, whose auxCount the caller must already have set to match.
CoffBuilder& CoffBuilder::Aux(const std::string& bytes) {
  std::string entry = bytes;
  entry.resize(dialect_.entrySize, '\0');
  entries_.push_back(entry);
  return *this;
}

// Auxiliary entries take up indexes of their own, as they do in the symbol count.
std::size_t CoffBuilder::EntryAt(std::uint32_t index) const {
  return coff::kFileHeaderSize + kCodeSize + static_cast<std::size_t>(index) * dialect_.entrySize;
}

std::string CoffBuilder::Build() const {
  std::string image(coff::kFileHeaderSize, '\0');
  Put16(image, coff::kFMagic, magic);
  Put16(image, coff::kFNscns, 1);
  Put32(image, coff::kFTimdat, 0x5EED0001);
  Put32(image, coff::kFSymptr, static_cast<std::uint32_t>(EntryAt(0)));
  Put32(image, coff::kFNsyms, entry_count());
  image += std::string(kCodeSize, '\x90');
  for (const std::string& e : entries_) image += e;
  if (omit_string_table) return image;
  // The true size includes the size field itself, so an empty table says 4. An override changes
  // this number only; the names that follow are written in full.
  image += Le32(string_table_size.value_or(static_cast<std::uint32_t>(coff::kStringSizeField + strings_.size())));
  image += strings_;
  return image;
}

// ---- ar ----

ArchiveBuilder& ArchiveBuilder::RawMember(const std::string& nameField, const std::string& data) {
  added_.push_back({nameField, data});
  return *this;
}

ArchiveBuilder& ArchiveBuilder::Member(const std::string& name, const std::string& data) {
  // The closing slash ends a GNU name and also tells Entries that the name may move to the
  // long-name table.
  if (format_ != kBsd) return RawMember(name + "/", data);
  // Here the name becomes the front of the data and counts towards its size: "my file.o" has a
  // blank, so its field reads "#1/9" and its data grows by 9 bytes.
  if (name.size() > ar::kNameWidth || name.find(' ') != std::string::npos) {
    return RawMember(std::string(ar::kBsdLongName) + std::to_string(name.size()), name + data);
  }
  return RawMember(name, data);
}

ArchiveBuilder& ArchiveBuilder::SymbolTable(const std::string& data) {
  return RawMember(std::string(format_ == kBsd ? ar::kBsdSymbols : ar::kGnuSymbols), data);
}

// The members as written, the long-name table included; `added` gets where each added one went.
std::vector<ArchiveBuilder::Entry> ArchiveBuilder::Entries(std::vector<std::size_t>* added) const {
  std::string longNames;
  std::vector<Entry> entries;
  for (const Entry& e : added_) {
    Entry written = e;
    // A GNU name of more than 15 bytes and its '/' goes to the table, and so does a thin archive's path.
    const bool path = format_ == kThin && e.nameField.find('/') < e.nameField.size() - 1;
    if (format_ != kBsd && (e.nameField.size() > ar::kNameWidth || path) && e.nameField.back() == '/') {
      written.nameField = "/" + std::to_string(longNames.size());
      longNames += e.nameField + "\n";
    }
    entries.push_back(written);
  }
  std::size_t first = 0;
  while (first < entries.size() && entries[first].nameField == ar::kGnuSymbols) ++first;
  if (!longNames.empty())
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(first), {std::string(ar::kGnuLongNames), longNames});
  for (std::size_t i = 0; i < added_.size(); ++i) added->push_back(i < first || longNames.empty() ? i : i + 1);
  return entries;
}

std::string ArchiveBuilder::Build() const {
  std::vector<std::size_t> added;
  std::string image(format_ == kThin ? ar::kThinMagic : ar::kMagic);
  for (const Entry& e : Entries(&added)) {
    std::string header(ar::kHeaderSize, ' ');
    header.replace(ar::kNameAt, e.nameField.size(), e.nameField);
    header.replace(16, 1, "0");    // date
    header.replace(40, 3, "644");  // mode
    const std::string size = std::to_string(e.data.size());
    header.replace(ar::kSizeAt, size.size(), size);
    header.replace(ar::kEndAt, ar::kHeaderEnd.size(), ar::kHeaderEnd);
    header.resize(ar::kHeaderSize);
    image += header;
    if (!Stored(e)) continue;
    image += e.data;
    if (e.data.size() % 2) image += '\n';
  }
  return image;
}

// Walks the same entries as Build and must count their headers, data and padding the same way. An
// index that was never added throws.
std::size_t ArchiveBuilder::HeaderAt(std::size_t index) const {
  std::vector<std::size_t> added;
  const std::vector<Entry> entries = Entries(&added);
  std::size_t at = ar::kMagic.size();
  for (std::size_t i = 0; i < added.at(index); ++i) {
    at += ar::kHeaderSize;
    if (Stored(entries[i])) at += entries[i].data.size() + entries[i].data.size() % 2;
  }
  return at;
}

// Thin archives hold data for the symbol and long-name tables only; the other formats hold it for
// every entry.
bool ArchiveBuilder::Stored(const Entry& e) const {
  return format_ != kThin || e.nameField == ar::kGnuSymbols || e.nameField == ar::kGnuSymbols64 ||
         e.nameField == ar::kGnuLongNames;
}

}  // namespace velomark::testing
