/*
 * Keeps 8-bit strings in one vector and sends every equality and ordering test through
 * CompareText, so searching, sorting and name look-up agree on case. While sorted_ is set, Put and
 * Insert refuse to work and Add and SetValue place lines by way of Find, which keeps the order its
 * binary search depends on. The name=value methods treat the same lines as pairs, split at the
 * first "=" on each call. Files pass through SetText and Text, so a whole file is held in memory
 * at once.
 */
#include "base/StringList.h"

#include <algorithm>
#include <cstdio>

#include "base/Platform.h"

namespace qf {

// "ab" against "ABC" shows no difference in the first two bytes, then gives -1 because it is
// shorter.
int CompareText(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(AnsiUpperChar(a[i]));
    unsigned char cb = static_cast<unsigned char>(AnsiUpperChar(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, const std::string& s) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index);
  items_[static_cast<size_t>(index)] = s;
}

int TStringList::Add(const std::string& s) {
  if (!sorted_) {
    items_.push_back(s);
    return Count() - 1;
  }
  // Find gives the first place not below s even when nothing matches, so inserting there keeps the
  // order; under dupAccept an equal string goes in front of those already held.
  int index = 0;
  if (Find(s, index)) {
    if (duplicates_ == TDuplicates::dupIgnore) return index;
    if (duplicates_ == TDuplicates::dupError)
      throw EStringListError("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, s);
  return index;
}

void TStringList::Insert(int index, const std::string& s) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  if (index < 0 || index > Count())
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  items_.insert(items_.begin() + index, s);
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

int TStringList::IndexOf(const std::string& s) const {
  int index = 0;
  return Find(s, index) ? index : -1;
}

bool TStringList::Find(const std::string& s, int& index) const {
  if (!sorted_) {
    for (int i = 0; i < Count(); ++i) {
      if (CompareText(items_[static_cast<size_t>(i)], s) == 0) {
        index = i;
        return true;
      }
    }
    index = Count();
    return false;
  }
  // Over "a" and "c", a search for "B" stops at "c": index becomes 1 and the answer is false.
  auto it = std::lower_bound(items_.begin(), items_.end(), s,
                             [](const std::string& a, const std::string& b) {
                               return CompareText(a, b) < 0;
                             });
  index = static_cast<int>(it - items_.begin());
  return it != items_.end() && CompareText(*it, s) == 0;
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !sorted_) Sort();
  sorted_ = sorted;
}

void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [](const std::string& a, const std::string& b) {
    return CompareText(a, b) < 0;
  });
}

std::string TStringList::Names(int index) const {
  const std::string& s = Get(index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Get(index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

int TStringList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[static_cast<size_t>(i)];
    size_t eq = s.find('=');
    // The test for npos keeps a line without "=" from matching an empty name.
    if (eq != std::string::npos && CompareText(s.substr(0, eq), name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = name + "=" + value;
  if (i < 0) {
    Add(line);
  } else if (sorted_) {
    // Overwriting in place could break the order, since lines sort by their whole text, value
    // included.
    Delete(i);
    Add(line);
  } else {
    items_[static_cast<size_t>(i)] = line;
  }
}

std::string TStringList::Text() const {
  std::string out;
  for (const std::string& s : items_) {
    out += s;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(const std::string& text) {
  Clear();
  size_t start = 0;
  const size_t n = text.size();
  while (start < n) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      Add(text.substr(start));
      break;
    }
    Add(text.substr(start, end - start));
    start = end + 1;
    // For "a\r\nb" the break is at 1 and start moves to 2, then past the LF to 3; without this
    // step CR LF would yield an extra empty line.
    if (text[end] == '\r' && start < n && text[start] == '\n') ++start;
  }
}

bool TStringList::LoadFromFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string data;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, got);
  // fread gives 0 both at the end and on an error, and ferror tells them apart. On failure the
  // list keeps its old lines.
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) return false;
  SetText(data);
  return true;
}

bool TStringList::SaveToFile(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::string data = Text();
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose runs first so the file is closed even after a short write, and its result counts
  // because buffered bytes may only be written then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace qf
