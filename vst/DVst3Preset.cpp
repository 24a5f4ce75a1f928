// ".vstpreset": a 48-byte header, the chunks' data, then the chunk list that the header points
// to. Little-endian throughout.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/Platform.h"
#include "base/Streams.h"
#include "vst/DVst3Preset.h"

namespace qf {

namespace {

constexpr size_t kHeader = 48;      // "VST3", version, class text, list offset
constexpr size_t kListHeader = 8;   // "List", entry count
constexpr size_t kListEntry = 20;   // id, offset, size
constexpr int32_t kFormatVersion = 1;

const char* const kCorrupted = "preset file is corrupted!";

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct TPlacedChunk {
  std::string id;
  const std::vector<uint8_t>* data;
};

}  // namespace

std::string Vst3ClassText(const vst3::TTuid& cid) {
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", vst3::TuidWord(cid.bytes, 0),
                vst3::TuidWord(cid.bytes, 1), vst3::TuidWord(cid.bytes, 2),
                vst3::TuidWord(cid.bytes, 3));
  return text;
}

bool ParseVst3ClassText(const std::string& text, vst3::TTuid& cid) {
  if (text.size() != 32) return false;
  uint32_t words[4] = {};
  for (size_t i = 0; i < 32; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return false;
    words[i / 8] = words[i / 8] << 4 | static_cast<uint32_t>(d);
  }
  cid = vst3::MakeTuid(words[0], words[1], words[2], words[3]);
  return true;
}

std::vector<uint8_t> EncodeVst3Preset(const TVst3Preset& preset) {
  std::vector<TPlacedChunk> chunks{{"Comp", &preset.component}};
  if (!preset.controller.empty()) chunks.push_back({"Cont", &preset.controller});
  for (const TVst3PresetChunk& c : preset.others) chunks.push_back({c.id, &c.data});

  std::vector<uint8_t> out;
  out.insert(out.end(), {'V', 'S', 'T', '3'});
  Put32(out, kFormatVersion);
  const std::string cls = Vst3ClassText(preset.classId);
  out.insert(out.end(), cls.begin(), cls.end());
  Put64(out, 0);  // the list's offset, once the data is placed
  std::vector<uint64_t> offsets;
  for (const TPlacedChunk& c : chunks) {
    offsets.push_back(out.size());
    out.insert(out.end(), c.data->begin(), c.data->end());
  }
  const uint64_t list = out.size();
  for (int i = 0; i < 8; ++i) out[40 + i] = static_cast<uint8_t>(list >> (8 * i));
  out.insert(out.end(), {'L', 'i', 's', 't'});
  Put32(out, static_cast<uint32_t>(chunks.size()));
  for (size_t i = 0; i < chunks.size(); ++i) {
    // An id of other than four characters is cut or padded with blanks.
    char id[4] = {' ', ' ', ' ', ' '};
    std::memcpy(id, chunks[i].id.data(), std::min<size_t>(chunks[i].id.size(), 4));
    out.insert(out.end(), id, id + 4);
    Put64(out, offsets[i]);
    Put64(out, chunks[i].data->size());
  }
  return out;
}

TVst3Preset DecodeVst3Preset(const uint8_t* data, size_t size, const vst3::TTuid& cid) {
  if (!data || size < kHeader || std::memcmp(data, "VST3", 4) != 0) throw EVstError(kCorrupted);
  TVst3Preset preset;
  if (!ParseVst3ClassText(std::string(reinterpret_cast<const char*>(data + 8), 32),
                          preset.classId))
    throw EVstError(kCorrupted);
  if (std::memcmp(preset.classId.bytes, cid.bytes, 16) != 0)
    throw EVstError("preset file not for this plugin!");

  const uint64_t list = Get64(data + 40);
  if (list < kHeader || list > size || size - list < kListHeader ||
      std::memcmp(data + list, "List", 4) != 0)
    throw EVstError(kCorrupted);
  const uint32_t count = Get32(data + list + 4);
  // The entries must fit what follows: a count never sizes anything beyond the file.
  if (count > (size - list - kListHeader) / kListEntry) throw EVstError(kCorrupted);

  bool haveComponent = false, haveController = false;
  uint64_t held = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = data + list + kListHeader + size_t(i) * kListEntry;
    const uint64_t offset = Get64(entry + 4);
    const uint64_t length = Get64(entry + 12);
    if (offset < kHeader || offset > size || length > size - offset) throw EVstError(kCorrupted);
    // Chunks of a written file never share bytes; entries that point at the same bytes over
    // and over would make a small file cost its size many times.
    held += length;
    if (held > size) throw EVstError(kCorrupted);
    const std::string id(reinterpret_cast<const char*>(entry), 4);
    std::vector<uint8_t> bytes(data + offset, data + offset + length);
    // The first state of a kind counts, as a host that looks chunks up by id finds it; a
    // later one is nobody's.
    if (id == "Comp") {
      if (!haveComponent) preset.component = std::move(bytes);
      haveComponent = true;
    } else if (id == "Cont") {
      if (!haveController) preset.controller = std::move(bytes);
      haveController = true;
    } else {
      preset.others.push_back({id, std::move(bytes)});
    }
  }
  if (!haveComponent) throw EVstError(kCorrupted);
  return preset;
}

void SaveVst3PresetFile(const std::string& path, const TVst3Preset& preset) {
  const std::vector<uint8_t> bytes = EncodeVst3Preset(preset);
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) throw EFCreateError("Cannot create file \"" + path + "\"");
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // A failed final flush can hide behind a clean fclose.
  written = std::fflush(f) == 0 && !std::ferror(f) && written;
  written = std::fclose(f) == 0 && written;
  if (!written || !ReplaceFileWith(temporary, path)) {
    std::remove(temporary.c_str());
    throw EWriteError("Stream write error");
  }
}

TVst3Preset LoadVst3PresetFile(const std::string& path, const vst3::TTuid& cid) {
  if (!FileExists(path)) throw EVstError("preset file does not exist");
  TMemoryStream file;
  file.LoadFromFile(path);
  return DecodeVst3Preset(file.Memory(), file.Bytes().size(), cid);
}

}  // namespace qf
