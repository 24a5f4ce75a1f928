// Programs and banks (".fxp" and ".fxb"): big-endian records, read as outside input.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

#include "base/Platform.h"
#include "vst/DVstHost.h"
#include "vst/DVstProgramFiles.h"
#ifdef _WIN32
#include "vst/DVstHelperProxy.h"
#endif

namespace qf {

using namespace vst;

namespace {

constexpr int kProgramHeader = 56;   // parameter form; the chunk form adds chunkSize
constexpr int kBankHeader = 156;
constexpr int kNameField = 28;

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutMagic(std::vector<uint8_t>& out, const char* m) { out.insert(out.end(), m, m + 4); }

void PutFloat(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutBE32(out, v);
}

void PutName(std::vector<uint8_t>& out, const std::string& name) {
  // At most 26 characters and a zero; the rest of the field zero.
  uint8_t field[kNameField] = {};
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), 26));
  out.insert(out.end(), field, field + kNameField);
}

int32_t GetBE32(const uint8_t* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) |
                              (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

std::string GetName(const uint8_t* p) {
  const char* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, kNameField));
}

// Reads up to count bytes; what the stream lacks stays zero.
void ReadPadded(TStream& stream, uint8_t* buffer, int64_t count) {
  std::memset(buffer, 0, static_cast<size_t>(count));
  int64_t got = stream.Read(buffer, count);
  (void)got;
}

float ReadFloat(TStream& stream) {
  uint8_t b[4];
  ReadPadded(stream, b, 4);
  uint32_t v = static_cast<uint32_t>(GetBE32(b));
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

int64_t Remaining(TStream& stream) {
  int64_t left = stream.Size() - stream.Position();
  return std::max<int64_t>(left, 0);
}

// All that is left of the stream, no more than a chunk's size can say.
std::vector<uint8_t> ReadRest(TStream& stream) {
  int64_t left = std::min<int64_t>(Remaining(stream), std::numeric_limits<int32_t>::max());
  std::vector<uint8_t> data(static_cast<size_t>(left));
  int64_t got = left > 0 ? stream.Read(data.data(), left) : 0;
  data.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return data;
}

void WriteAll(TStream& stream, const std::vector<uint8_t>& bytes) {
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void CommonHeader(std::vector<uint8_t>& out, int64_t byteSize, const char* fxMagic, AEffect* e,
                  int32_t count) {
  PutMagic(out, "CcnK");
  PutBE32(out, static_cast<uint32_t>(byteSize));
  PutMagic(out, fxMagic);
  PutBE32(out, 1);
  PutBE32(out, static_cast<uint32_t>(e->uniqueID));
  PutBE32(out, static_cast<uint32_t>(e->version));
  PutBE32(out, static_cast<uint32_t>(count));
}

// A save into a stream that held more must not keep the old tail: the chunk loaders take
// everything after the header.
void EndAtPosition(TStream& stream) {
  int64_t end = stream.Position();
  if (end >= 0 && stream.Size() != end) stream.SetSize(end);
}

// Writes a file whole or not at all: beside it first, then moved over, so a failed write never
// costs the file that was there.
void WriteFile(const std::string& path, const TMemoryStream& data) {
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) throw EFCreateError("Cannot create file \"" + path + "\"");
  const size_t size = data.Bytes().size();
  bool written = size == 0 || std::fwrite(data.Memory(), 1, size, f) == size;
  // A failed final flush can hide behind a clean fclose.
  written = std::fflush(f) == 0 && !std::ferror(f) && written;
  written = std::fclose(f) == 0 && written;
  if (!written || !ReplaceFileWith(temporary, path)) {
    std::remove(temporary.c_str());
    throw EWriteError("Stream write error");
  }
}

// The whole file, checked by fault before the plug-in sees any of it.
void ReadCheckedFile(const std::string& path, TMemoryStream& data, int32_t uniqueId, bool bank) {
  data.LoadFromFile(path);
  const std::string fault = bank ? BankRecordFault(data.Memory(), data.Bytes().size(), uniqueId)
                                 : ProgramRecordFault(data.Memory(), data.Bytes().size(), uniqueId);
  if (!fault.empty()) throw EVstError(fault);
  data.SetPosition(0);
}

bool MagicIs(const uint8_t* p, const char* m) { return std::memcmp(p, m, 4) == 0; }

}  // namespace

void TVstPlugIn::BuildProgram(int32_t program, std::vector<uint8_t>& out, bool selectQuietly) {
  // A walk through a bank selects every program in turn; the generic panel follows once,
  // after it, not per program.
  if (selectQuietly) {
    if (active_) VstDispatch(effSetProgram, 0, program);
  } else {
    SetProgramNr(program);
  }
  int32_t n = std::max(numParams_, 0);
  CommonHeader(out, 48 + 4 * static_cast<int64_t>(n), "FxCk", effect_, n);
  PutName(out, ProgramName());
  for (int32_t j = 0; j < n; ++j) PutFloat(out, GetParameter(j));
}

void TVstPlugIn::SaveProgramToStream(TStream& stream) {
  if (!effect_) return;
  std::vector<uint8_t> out;
  if (effectOptions_.Contains(TEffOption::eoProgramChunks)) {
    std::string name = ProgramName();
    void* data = nullptr;
    int32_t size = GetChunk(&data, true);
    if (!data || size < 0) size = 0;  // a plug-in that gives nothing saves an empty chunk
    CommonHeader(out, 52 + static_cast<int64_t>(size), "FPCh", effect_, std::max(numParams_, 0));
    PutName(out, name);
    PutBE32(out, static_cast<uint32_t>(size));
    stream.SetPosition(0);
    WriteAll(stream, out);
    stream.WriteBuffer(data, size);
  } else {
    BuildProgram(ProgramNr(), out);
    stream.SetPosition(0);
    WriteAll(stream, out);
  }
  EndAtPosition(stream);
}

void TVstPlugIn::SaveSettingsToStream(TStream& stream) {
  if (!effect_) return;
  if (effectOptions_.Contains(TEffOption::eoProgramChunks)) {
    SaveProgramToStream(stream);
    return;
  }
  std::vector<uint8_t> out;
  const int32_t n = std::max(numParams_, 0);
  CommonHeader(out, 48 + 4 * static_cast<int64_t>(n), "FxCk", effect_, n);
  PutName(out, ProgramName());
  // A helper mirrors the values after each call (the name's was one): a capture costs it one
  // round trip, not one per parameter.
  std::vector<float> mirror;
#ifdef _WIN32
  if (helper_) helper_->MirroredParameters(mirror);
#endif
  for (int32_t j = 0; j < n; ++j) {
    const float shown = size_t(j) < mirror.size() ? mirror[size_t(j)] : GetParameter(j);
    const TGivenValue* g = size_t(j) < given_.size() && given_[size_t(j)].known ? &given_[size_t(j)] : nullptr;
    // A program, a bank or the plug-in itself moved it since: then its own value is the one.
    const bool still = g && std::memcmp(&shown, &g->shown, sizeof shown) == 0;
    PutFloat(out, still ? g->value : shown);
  }
  stream.SetPosition(0);
  WriteAll(stream, out);
  EndAtPosition(stream);
}

void TVstPlugIn::SaveBankToStream(TStream& stream) {
  if (!effect_) return;
  std::vector<uint8_t> out;
  int32_t programs = std::max(numPrograms_, 0);
  if (effectOptions_.Contains(TEffOption::eoProgramChunks)) {
    void* data = nullptr;
    int32_t size = GetChunk(&data, false);
    if (!data || size < 0) size = 0;
    CommonHeader(out, 152 + static_cast<int64_t>(size), "FBCh", effect_, programs);
    out.resize(out.size() + 128, 0);
    PutBE32(out, static_cast<uint32_t>(size));
    stream.SetPosition(0);
    WriteAll(stream, out);
    stream.WriteBuffer(data, size);
    EndAtPosition(stream);
    return;
  }
  TPanelRefreshAtEnd refresh{this};
  int64_t each = kProgramHeader + 4 * static_cast<int64_t>(std::max(numParams_, 0));
  CommonHeader(out, 148 + programs * each, "FxBk", effect_, programs);
  out.resize(out.size() + 128, 0);
  stream.SetPosition(0);
  WriteAll(stream, out);
  for (int32_t p = 0; p < programs; ++p) {
    out.clear();
    BuildProgram(p, out, true);
    WriteAll(stream, out);
  }
  EndAtPosition(stream);
}

void TVstPlugIn::RefreshPanelOnce() {
#ifdef _WIN32
  if (container_ && !HasOwnEditor()) RefreshGenericPanel();
#endif
}

TVstPlugIn::TPanelRefreshAtEnd::~TPanelRefreshAtEnd() {
  // Also while an error of the walk is on its way out: a plug-in that then fails to show a
  // value leaves that error, not this one.
  try {
    vst->RefreshPanelOnce();
  } catch (const std::exception&) {
  }
}

void TVstPlugIn::LoadProgramFromStream(TStream& stream) {
  if (!effect_) return;
  uint8_t header[kProgramHeader + 4];
  stream.SetPosition(0);
  ReadPadded(stream, header, 10);
  bool paramForm = header[9] == 'x';
  stream.SetPosition(0);
  ReadPadded(stream, header, paramForm ? kProgramHeader : kProgramHeader + 4);
  if (GetBE32(header + 16) != effect_->uniqueID) throw EVstError("preset file not for this plugin!");
  TPanelRefreshAtEnd refresh{this};  // the panel shows what the plug-in took
  if (!paramForm) {
    SetProgramName(GetName(header + 28));
    std::vector<uint8_t> chunk = ReadRest(stream);
    SetChunk(chunk.data(), static_cast<int32_t>(chunk.size()), true);
    return;
  }
  ReadParamProgram(stream, header, false);
}

// The values of one parameter-form program whose 56-byte header is read: never an index at
// or beyond the plug-in's parameter count; the values it cannot take are skipped.
void TVstPlugIn::ReadParamProgram(TStream& stream, const uint8_t* header, bool inBank) {
  if (!inBank) {
    VstPatchChunkInfo info{};
    info.version = 1;
    info.pluginUniqueID = effect_->uniqueID;
    info.pluginVersion = effect_->version;
    info.numElements = effect_->numParams;
    BeginLoadProgram(&info);
  }
  SetProgramName(GetName(header + 28));
  int32_t inFile = std::max(GetBE32(header + 24), 0);
  int32_t take = std::min(inFile, std::max(numParams_, 0));
  for (int32_t j = 0; j < take; ++j) SetParameter(j, ReadFloat(stream));
  int64_t skip = std::min<int64_t>(4 * static_cast<int64_t>(inFile - take), Remaining(stream));
  if (skip > 0) stream.Seek(skip, TSeekOrigin::soCurrent);
}

void TVstPlugIn::LoadBankFromStream(TStream& stream) {
  if (!effect_) return;
  uint8_t header[kBankHeader + 4];
  stream.SetPosition(0);
  ReadPadded(stream, header, 10);
  bool paramForm = header[9] == 'x';
  stream.SetPosition(0);
  ReadPadded(stream, header, paramForm ? kBankHeader : kBankHeader + 4);
  if (GetBE32(header + 16) != effect_->uniqueID) throw EVstError("bank file not for this plugin!");
  // The panel follows once, after the load, also after one the plug-in took only in part.
  TPanelRefreshAtEnd refresh{this};
  if (!paramForm) {
    std::vector<uint8_t> chunk = ReadRest(stream);
    SetChunk(chunk.data(), static_cast<int32_t>(chunk.size()), false);
    return;
  }
  VstPatchChunkInfo info{};
  info.version = 1;
  info.pluginUniqueID = effect_->uniqueID;
  info.pluginVersion = effect_->version;
  info.numElements = effect_->numPrograms;
  BeginLoadBank(&info);
  int32_t programs = GetBE32(header + 24);
  for (int32_t p = 0; p < programs; ++p) {
    // A count beyond what the file holds ends with the file, not after 2^31 empty programs.
    if (Remaining(stream) == 0) break;
    uint8_t program[kProgramHeader];
    ReadPadded(stream, program, kProgramHeader);
    if (active_) VstDispatch(effSetProgram, 0, p);
    ReadParamProgram(stream, program, true);
  }
}

void TVstPlugIn::SaveProgramFile(const std::string& path) {
  if (!effect_) return;
  TMemoryStream data;
  SaveProgramToStream(data);
  WriteFile(path, data);
}

void TVstPlugIn::LoadProgramFile(const std::string& path) {
  if (!effect_) return;
  if (!FileExists(path)) throw EVstError("preset file does not exist");
  TMemoryStream data;
  ReadCheckedFile(path, data, effect_->uniqueID, false);
  LoadProgramFromStream(data);
}

void TVstPlugIn::SaveBankFile(const std::string& path) {
  if (!effect_) return;
  TMemoryStream data;
  SaveBankToStream(data);
  WriteFile(path, data);
}

void TVstPlugIn::LoadBankFile(const std::string& path) {
  if (!effect_) return;
  if (!FileExists(path)) throw EVstError("bank file does not exist");
  TMemoryStream data;
  ReadCheckedFile(path, data, effect_->uniqueID, true);
  LoadBankFromStream(data);
}

std::string ProgramRecordFault(const uint8_t* data, size_t size, int32_t uniqueId) {
  const std::string corrupted = "preset file is corrupted!";
  if (size < kProgramHeader || !data) return corrupted;
  if (GetBE32(data + 16) != uniqueId) return "preset file not for this plugin!";
  // A bank handed to the program loader would put its counts into parameters.
  if (!MagicIs(data + 8, "FxCk") && !MagicIs(data + 8, "FPCh")) return corrupted;
  if (data[9] != 'x') return size < kProgramHeader + 4 ? corrupted : std::string();
  const int32_t values = GetBE32(data + 24);
  if (values < 0 || kProgramHeader + 4 * static_cast<uint64_t>(values) > size) return corrupted;
  return std::string();
}

std::string BankRecordFault(const uint8_t* data, size_t size, int32_t uniqueId) {
  const std::string corrupted = "bank file is corrupted!";
  if (size < kBankHeader || !data) return corrupted;
  if (GetBE32(data + 16) != uniqueId) return "bank file not for this plugin!";
  if (!MagicIs(data + 8, "FxBk") && !MagicIs(data + 8, "FBCh")) return corrupted;
  if (data[9] != 'x') return size < kBankHeader + 4 ? corrupted : std::string();
  const int32_t programs = GetBE32(data + 24);
  if (programs < 0) return corrupted;
  // Every program is at least its header long, so this ends with the file.
  uint64_t at = kBankHeader;
  for (int32_t p = 0; p < programs; ++p) {
    if (at + kProgramHeader > size) return corrupted;
    const int32_t values = GetBE32(data + at + 24);
    if (values < 0) return corrupted;
    at += kProgramHeader + 4 * static_cast<uint64_t>(values);
    if (at > size) return corrupted;
  }
  return std::string();
}

}  // namespace qf
