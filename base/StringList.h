#pragma once
// An ordered or sorted list of 8-bit strings with case-insensitive name=value look-up,
// shaped like the class library's string list.

#include <stdexcept>
#include <string>
#include <vector>

namespace qf {

// The one comparison of every list: the bytes of both strings after AnsiUpperCase,
// unsigned, shorter first on a common prefix. No locale rules. <0, 0 or >0.
int CompareText(const std::string& a, const std::string& b);

// What a sorted list does with a string that compares equal to one it holds.
enum class TDuplicates { dupIgnore, dupAccept, dupError };

// Misuse of a list: index out of range, insertion into a sorted list, refused duplicate.
class EStringListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TStringList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int index) const { return Get(index); }
  const std::string& Get(int index) const;
  void Put(int index, const std::string& s);  // not on a sorted list

  // Appends, or on a sorted list inserts at the sorted position, and returns the index.
  // A sorted list applies Duplicates; dupIgnore returns the index of the one it holds.
  int Add(const std::string& s);
  void Insert(int index, const std::string& s);  // not on a sorted list
  void Delete(int index);
  void Clear() { items_.clear(); }

  // Index of the first string equal to s (CompareText), or -1.
  int IndexOf(const std::string& s) const;
  // Sorted: binary search for the first string not below s. Unsorted: linear search.
  // Index gets the match, or where s would go (Count for an unsorted list).
  bool Find(const std::string& s, int& index) const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);  // sorting keeps equal strings in their order
  void Sort();
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }

  // Name=value: the name is the text before the first "=", empty when there is none.
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  int IndexOfName(const std::string& name) const;
  std::string Values(const std::string& name) const;
  // Sets name=value, adding the line when the name is new; an empty value deletes it.
  void SetValue(const std::string& name, const std::string& value);

  // Lines joined, each ended by CR LF.
  std::string Text() const;
  // Splits at CR LF, LF or CR; a final line break adds no empty line.
  void SetText(const std::string& text);

  bool LoadFromFile(const std::string& path);
  bool SaveToFile(const std::string& path) const;

  const std::vector<std::string>& Items() const { return items_; }

 private:
  void CheckIndex(int index) const;

  std::vector<std::string> items_;
  bool sorted_ = false;
  TDuplicates duplicates_ = TDuplicates::dupAccept;
};

}  // namespace qf
