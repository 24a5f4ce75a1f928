/*
 * Checks that programs and banks are saved in exact bytes, load back, and do no harm when the
 * bytes are damaged or belong to another plug-in. TBytes builds the expected records field by
 * field, and StreamOf hands such bytes to the loaders. The gain plug-in stands for records that
 * list parameter values, the chunk plug-in for records with one opaque block. Stream loads
 * tolerate wrong sizes and counts, while file loads demand a whole record first, so damage is
 * tried on both paths. Opcode counts show whether a refused load reached the plug-in.
 */
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/Platform.h"
#include "vst/DVstProgramFiles.h"
#include "tests/unit/vst/VstTestSupport.h"

namespace qf {
namespace {

using namespace vst;
using Bytes = std::vector<uint8_t>;

// Expected bytes, built from the record layouts.
struct TBytes {
  // The methods append here and return the builder, so a chain reads in the order of the fields in
  // the record.
  Bytes b;
  TBytes& Magic(const char* m) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(m[i]));
    return *this;
  }
  // High byte first, whatever the machine's own order: 60 becomes 0, 0, 0, 60. The shift is signed
  // so that the loop can end below 0.
  TBytes& Int(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  // Writes the bit pattern, not a converted number: 0.5 is 0x3F000000 and becomes 3F 00 00 00.
  TBytes& Float(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return Int(v);
  }
  // Takes 28 bytes for a name of any length. At most 26 characters are used, so the last two bytes
  // are zero; "Unity" gives five letters and 23 zeros.
  TBytes& Name(const std::string& n) {
    for (size_t i = 0; i < 28; ++i) b.push_back(i < 26 && i < n.size() ? static_cast<uint8_t>(n[i]) : 0);
    return *this;
  }
  TBytes& Zeros(size_t n) {
    b.resize(b.size() + n, 0);
    return *this;
  }
  // Adds neither length nor terminator; a chunk's length has to be written before it with Int.
  TBytes& Text(const std::string& t) {
    for (char c : t) b.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  TBytes& Program(const std::string& name, std::vector<float> values, uint32_t id = 0x5166476E) {
    // The size leaves out the first 8 bytes, the magic and the size itself. Five 4-byte fields and
    // the 28-byte name make 48, plus 4 for each value: 60 for three values, in a record of 68.
    Magic("CcnK").Int(48 + 4 * values.size()).Magic("FxCk").Int(1).Int(id).Int(3);
    Int(values.size()).Name(name);
    for (float v : values) Float(v);
    return *this;
  }
};

const uint32_t kGainId = FourCC('Q', 'f', 'G', 'n');
const uint32_t kChunkId = FourCC('Q', 'f', 'C', 'h');

// The stream is handed over as the write left it, without a rewind.
TMemoryStream StreamOf(const Bytes& b) {
  TMemoryStream m;
  m.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  return m;
}

class VstPrograms : public VstHostFixture {
 protected:
  // Asks the plug-in itself, so it sees the values of the current program only.
  std::vector<float> Params(TVstPlugIn& p) {
    std::vector<float> v;
    for (int j = 0; j < p.numParams(); ++j) v.push_back(p.GetParameter(j));
    return v;
  }
  // The chunk plug-in answers this opcode with the chunk it last received, which shows what a load
  // really delivered.
  std::string LastChunk(TVstPlugIn& p) {
    char text[128] = {};
    p.VstDispatch(effGetEffectName, 0, 0, text);
    return text;
  }
};

TEST_F(VstPrograms, ParameterProgramIsLaidOutByteForByte) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  p.SetParameter(1, 0.25f);
  p.SetParameter(2, 1.0f);
  // Taken after the setup, because activation may already have selected a program; only the
  // difference counts.
  int setProgramBefore = Count(p, effSetProgram);
  TMemoryStream m;
  p.SaveProgramToStream(m);
  Bytes expected = TBytes().Program("Unity", {0.5f, 0.25f, 1.0f}).b;
  EXPECT_EQ(m.Bytes(), expected);
  EXPECT_EQ(m.Size(), 68);
  EXPECT_EQ(m.Bytes()[7], 60);  // byteSize
  // The values start at 56, after 28 bytes of fields and 28 of name. The first is the untouched
  // parameter 0, still 0.5.
  EXPECT_EQ((Bytes{m.Bytes()[56], m.Bytes()[57], m.Bytes()[58], m.Bytes()[59]}), (Bytes{0x3F, 0, 0, 0}));
  EXPECT_EQ(Count(p, effSetProgram), setProgramBefore + 1);  // the current program, selected again
}

TEST_F(VstPrograms, LongProgramNameKeeps26Characters) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  std::string name(30, 'n');
  p.SetProgramName(name);
  TMemoryStream m;
  p.SaveProgramToStream(m);
  // The name starts at 28. Of its 30 characters, index 25 is the last one kept and index 26 is
  // already zero.
  EXPECT_EQ(m.Bytes()[28 + 25], 'n');
  EXPECT_EQ(m.Bytes()[28 + 26], 0);
}

TEST_F(VstPrograms, ParameterBankIsLaidOutAndLoadsBack) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  TMemoryStream m;
  p.SaveBankToStream(m);
  TBytes expected;
  // The bank header is 156 bytes, 148 of them counted by the size. Two programs of 68 follow: the
  // field holds 284 and the stream 292.
  expected.Magic("CcnK").Int(148 + 2 * 68).Magic("FxBk").Int(1).Int(kGainId).Int(3).Int(2).Zeros(128);
  expected.Program("Unity", {0.5f, 0.5f, 0.5f}).Program("Half", {0.25f, 0.5f, 1.0f});
  EXPECT_EQ(m.Size(), 292);
  EXPECT_EQ(m.Bytes(), expected.b);
  // Saving a bank selects the programs one after another and leaves the last one current.
  EXPECT_EQ(p.ProgramNr(), 1);

  // Both programs are altered, one of them in its name too, so the load must restore each and not
  // just the current one.
  p.SetParameter(0, 0.9f);
  p.SetProgramNr(0);
  p.SetParameter(2, 0.1f);
  p.SetProgramName("Changed");
  p.LoadBankFromStream(m);
  EXPECT_EQ(p.ProgramNr(), 1);
  EXPECT_EQ(Params(p), (std::vector<float>{0.25f, 0.5f, 1.0f}));
  p.SetProgramNr(0);
  EXPECT_EQ(p.ProgramName(), "Unity");
  EXPECT_EQ(Params(p), (std::vector<float>{0.5f, 0.5f, 0.5f}));
  VstPatchChunkInfo info{};
  // Reads back the record description that the plug-in was given before the load. For a bank,
  // numElements is the number of programs.
  Query(p, testvst::kQueryPatchInfo, 0, &info);
  EXPECT_EQ(info.version, 1);
  EXPECT_EQ(static_cast<uint32_t>(info.pluginUniqueID), kGainId);
  EXPECT_EQ(info.pluginVersion, 3);
  EXPECT_EQ(info.numElements, 2);
}

TEST_F(VstPrograms, ParameterProgramLoadsBack) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  TMemoryStream m = StreamOf(TBytes().Program("Loaded", {0.125f, 0.75f, 0.0f}).b);
  p.LoadProgramFromStream(m);
  EXPECT_EQ(p.ProgramName(), "Loaded");
  EXPECT_EQ(Params(p), (std::vector<float>{0.125f, 0.75f, 0.0f}));
  VstPatchChunkInfo info{};
  Query(p, testvst::kQueryPatchInfo, 0, &info);
  // For a single program numElements is the number of parameters, 3, where the bank gave its 2
  // programs.
  EXPECT_EQ(info.numElements, 3);
}

TEST_F(VstPrograms, ChunkProgramAndBankBytes) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_CHUNK);
  TMemoryStream program;
  p.SaveProgramToStream(program);
  TBytes expected;
  // A chunk program has 4 bytes more than the 48 for the length of the chunk, and then the chunk:
  // 52 + 7 counted, 67 in all.
  expected.Magic("CcnK").Int(52 + 7).Magic("FPCh").Int(1).Int(kChunkId).Int(7).Int(1);
  expected.Name("Program 1").Int(7).Text("P:alpha");
  EXPECT_EQ(program.Bytes(), expected.b);

  TMemoryStream bank;
  p.SaveBankToStream(bank);
  TBytes expectedBank;
  // Likewise 148 + 4 for the bank header and 12 for the chunk: 164 counted, 172 in all.
  expectedBank.Magic("CcnK").Int(152 + 12).Magic("FBCh").Int(1).Int(kChunkId).Int(7).Int(2);
  expectedBank.Zeros(128).Int(12).Text("B:alpha|beta");
  EXPECT_EQ(bank.Bytes(), expectedBank.b);
}

TEST_F(VstPrograms, ChunkLoadsTakeEverythingAfterTheHeader) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_CHUNK);
  // A chunkSize field that lies does not matter.
  TBytes file;
  // The record size is wrong too: 0, where 59 would be true. Neither field limits the load.
  file.Magic("CcnK").Int(0).Magic("FPCh").Int(1).Int(kChunkId).Int(7).Int(1);
  file.Name("From file").Int(9999).Text("P:gamma");
  TMemoryStream m = StreamOf(file.b);
  p.LoadProgramFromStream(m);
  EXPECT_EQ(LastChunk(p), "P:gamma");
  // The program name is taken from the record header, as the chunk holds none.
  EXPECT_EQ(p.ProgramName(), "From file");

  TBytes bank;
  // The length says 1 but nine characters follow, and all of them must arrive. The program case
  // above claims too many, this one too few.
  bank.Magic("CcnK").Int(0).Magic("FBCh").Int(1).Int(kChunkId).Int(7).Int(2).Zeros(128).Int(1);
  bank.Text("B:one|two");
  TMemoryStream b = StreamOf(bank.b);
  p.LoadBankFromStream(b);
  EXPECT_EQ(LastChunk(p), "B:one|two");
}

// A save into a stream that held something longer ends where the save ends: the chunk
// loaders take all that follows the header, so an old tail would load as part of the chunk.
TEST_F(VstPrograms, SavesIntoAReusedStreamLeaveNoOldTail) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_CHUNK);
  TMemoryStream m;
  // Longer than either record, so a save that only overwrote the start would leave the size at
  // 400.
  m.WriteBuffer(Bytes(400, 0xAA).data(), 400);
  p.SaveBankToStream(m);
  EXPECT_EQ(m.Size(), 160 + 12);
  p.SaveProgramToStream(m);  // over the longer bank
  EXPECT_EQ(m.Size(), 60 + 7);
  p.LoadProgramFromStream(m);
  EXPECT_EQ(LastChunk(p), "P:alpha");
  // Makes the stream too long again, this time to prove that the bank load gets no tail.
  m.SetSize(400);
  p.SaveBankToStream(m);
  p.LoadBankFromStream(m);
  EXPECT_EQ(LastChunk(p), "B:alpha|beta");

  // The same for a file opened over older, longer contents.
  TVstPlugIn& gain = Activate(QF_VST_PLUGIN_GAIN, 1);
  std::string path = testing::TempDir() + "qf_vst_reused.fxp";
  {
    TFileStream f(path, TFileMode::fmCreate);
    f.WriteBuffer(Bytes(500, 0x55).data(), 500);
  }
  {
    // Opens without clearing the 500 old bytes, so it is the save that has to shorten the file.
    TFileStream f(path, TFileMode::fmOpenReadWrite);
    gain.SaveProgramToStream(f);
    EXPECT_EQ(f.Size(), 68);
    // Grows from 68 to 292 bytes, and the next save has to shrink it to 68 again.
    gain.SaveBankToStream(f);
    EXPECT_EQ(f.Size(), 156 + 2 * 68);
    gain.SaveProgramToStream(f);
  }
  TMemoryStream back;
  // Read only after the file was closed, so this checks what is on disk and not just what the open
  // stream reported.
  back.LoadFromFile(path);
  EXPECT_EQ(back.Size(), 68);
  std::remove(path.c_str());
}

TEST_F(VstPrograms, FilesOfAnotherPlugInAreRefusedBeforeTouchingIt) {
  TVstPlugIn& gain = Activate(QF_VST_PLUGIN_GAIN, 0);
  TVstPlugIn& chunk = Activate(QF_VST_PLUGIN_CHUNK, 1);
  TMemoryStream program, bank;
  gain.SaveProgramToStream(program);
  gain.SaveBankToStream(bank);
  // Counts of the opcodes a load would use. The refusal has to come before the first of them, or
  // the plug-in would be left half changed.
  int before[4] = {Count(chunk, effSetProgram), Count(chunk, effSetProgramName),
                   Count(chunk, effSetChunk), Count(chunk, effBeginLoadProgram)};
  try {
    chunk.LoadProgramFromStream(program);
    ADD_FAILURE();
  } catch (const EVstError& e) {
    EXPECT_STREQ(e.what(), "preset file not for this plugin!");
  }
  try {
    chunk.LoadBankFromStream(bank);
    ADD_FAILURE();
  } catch (const EVstError& e) {
    EXPECT_STREQ(e.what(), "bank file not for this plugin!");
  }
  int after[4] = {Count(chunk, effSetProgram), Count(chunk, effSetProgramName),
                  Count(chunk, effSetChunk), Count(chunk, effBeginLoadProgram)};
  EXPECT_EQ(std::vector<int>(before, before + 4), std::vector<int>(after, after + 4));
}

TEST_F(VstPrograms, FileOperations) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  std::string fxp = testing::TempDir() + "qf_vst_test.fxp";
  std::string fxb = testing::TempDir() + "qf_vst_test.fxb";
  p.SaveProgramFile(fxp);
  p.SaveBankFile(fxb);
  // Saving the bank left program 1 current, so this changes program 1.
  p.SetParameter(0, 1.0f);
  p.LoadProgramFile(fxp);
  EXPECT_EQ(p.GetParameter(0), 0.5f);  // program 0's values, into program 1 where the bank left it
  p.LoadBankFile(fxb);
  EXPECT_EQ(p.ProgramNr(), 1);
  // The files are removed first so that the next two loads meet missing ones.
  std::remove(fxp.c_str());
  std::remove(fxb.c_str());
  try {
    p.LoadProgramFile(fxp);
    ADD_FAILURE();
  } catch (const EVstError& e) {
    EXPECT_STREQ(e.what(), "preset file does not exist");
  }
  try {
    p.LoadBankFile(fxb);
    ADD_FAILURE();
  } catch (const EVstError& e) {
    EXPECT_STREQ(e.what(), "bank file does not exist");
  }
  TVstPlugIn& empty = Item(2);
  empty.SaveProgramFile(fxp);  // no plug-in: nothing happens
  EXPECT_FALSE(FileExists(fxp));
}

// Damaged and hostile files: nothing read past the stream, no index beyond numParams.
TEST_F(VstPrograms, DamagedFilesStayWithinTheStreamAndTheParameters) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  // A program header with a size of 0 and any parameter count a case wants to claim; the values
  // are added after it.
  auto header = [](uint32_t numParams) {
    TBytes t;
    t.Magic("CcnK").Int(0).Magic("FxCk").Int(1).Int(kGainId).Int(3).Int(numParams).Name("Bad");
    return t;
  };
  struct {
    const char* name;
    Bytes file;
    std::vector<float> params;
  } cases[] = {
      {"truncated values count as zero", header(3).Float(0.75f).b, {0.75f, 0, 0}},
      {"huge count", header(0x7FFFFFFF).Float(0.5f).Float(0.5f).Float(0.5f).Float(0.5f).b,
       {0.5f, 0.5f, 0.5f}},
      {"negative count", header(0xFFFFFFFF).Float(0.1f).b, {0.9f, 0.9f, 0.9f}},
      {"more values than parameters", header(5).Float(1).Float(1).Float(1).Float(1).Float(1).b,
       {1, 1, 1}},
  };
  for (const auto& c : cases) {
    // 0.9 is in none of the files, so a parameter left alone can be told from one that was set to
    // 0. The negative count, -1 when read as signed, leaves all three alone.
    for (int j = 0; j < 3; ++j) p.SetParameter(j, 0.9f);
    TMemoryStream m = StreamOf(c.file);
    p.LoadProgramFromStream(m);
    EXPECT_EQ(Params(p), c.params) << c.name;
  }
  // A bank claiming 2^31 - 1 programs holds two; the first has more values than parameters.
  TBytes bank;
  bank.Magic("CcnK").Int(0).Magic("FxBk").Int(1).Int(kGainId).Int(3).Int(0x7FFFFFFF).Zeros(128);
  // The inner record has id 0 and still loads: only the bank's own id is compared. Its fourth
  // value must be read past, or "Second" would be looked for 4 bytes too early.
  bank.Magic("CcnK").Int(0).Magic("FxCk").Int(1).Int(0).Int(0).Int(4).Name("First");
  bank.Float(0.1f).Float(0.2f).Float(0.3f).Float(0.4f);
  bank.Program("Second", {0.6f, 0.7f, 0.8f});
  TMemoryStream b = StreamOf(bank.b);
  int setProgram = Count(p, effSetProgram);
  p.LoadBankFromStream(b);
  // Two selections and no more: the loop ends with the stream, not with the claimed count.
  EXPECT_EQ(Count(p, effSetProgram), setProgram + 2);
  EXPECT_EQ(p.ProgramNr(), 1);
  EXPECT_EQ(Params(p), (std::vector<float>{0.6f, 0.7f, 0.8f}));
  p.SetProgramNr(0);
  EXPECT_EQ(Params(p), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  // Short and empty streams.
  for (size_t size : {0, 5, 20}) {
    TMemoryStream s = StreamOf(Bytes(size, 'x'));
    EXPECT_THROW(p.LoadProgramFromStream(s), EVstError) << size;
    EXPECT_THROW(p.LoadBankFromStream(s), EVstError) << size;
  }
  // Covers the whole test: no load above may have used a parameter index the plug-in does not
  // have.
  EXPECT_EQ(Query(p, testvst::kQueryBadParamIndex), 0);
}

TEST_F(VstPrograms, BankWithMoreProgramsThanThePlugInAppliesEach) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  TBytes bank;
  bank.Magic("CcnK").Int(0).Magic("FxBk").Int(1).Int(kGainId).Int(3).Int(3).Zeros(128);
  bank.Program("A", {0.1f, 0.1f, 0.1f}).Program("B", {0.2f, 0.2f, 0.2f}).Program("C", {0.3f, 0.3f, 0.3f});
  TMemoryStream b = StreamOf(bank.b);
  int before = Count(p, effSetProgram);
  p.LoadBankFromStream(b);
  // Program 2 is refused by the plug-in: its values land in the program it stays on.
  EXPECT_EQ(Count(p, effSetProgram), before + 3);
  EXPECT_EQ(p.ProgramNr(), 1);
  // "B" went into program 1 first and "C" then replaced it there, name and values.
  EXPECT_EQ(p.ProgramName(), "C");
  EXPECT_EQ(Params(p), (std::vector<float>{0.3f, 0.3f, 0.3f}));
}

// Returns void because ASSERT_NE needs that. A failure ends only this helper, not the test that
// called it.
void WriteBytes(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

Bytes ReadBytes(const std::string& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  return m.Bytes();
}

// What a refused file must leave as it was.
struct TTouched {
  // Filled by the touched lambda below: program, program name, chunk, bank begin and program
  // begin.
  int counts[5];
  std::vector<float> params;
  int program;
  // Compares every member, the parameter values exactly, which works because an untouched value
  // does not change at all.
  bool operator==(const TTouched&) const = default;
};

// Files from disk are whole records for this plug-in or nothing of them is applied.
TEST_F(VstPrograms, FilesThatAreNotWholeRecordsForThisPlugInChangeNothing) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  TVstPlugIn& chunk = Activate(QF_VST_PLUGIN_CHUNK, 1);
  TMemoryStream goodProgram, goodBank, chunkProgram, chunkBank;
  p.SaveProgramToStream(goodProgram);
  p.SaveBankToStream(goodBank);
  chunk.SaveProgramToStream(chunkProgram);
  chunk.SaveBankToStream(chunkBank);
  // Drops bytes from the end; drop must not exceed the size of the record.
  auto cut = [](const TMemoryStream& m, size_t drop) {
    return Bytes(m.Bytes().begin(), m.Bytes().end() - static_cast<std::ptrdiff_t>(drop));
  };
  const std::string fxp = testing::TempDir() + "qf_refused.fxp";
  const std::string fxb = testing::TempDir() + "qf_refused.fxb";
  const struct {
    const char* name;
    bool bank;
    Bytes file;
    const char* fault;
  } cases[] = {
      {"program of another plug-in", false, chunkProgram.Bytes(), "preset file not for this plugin!"},
      {"bank of another plug-in", true, chunkBank.Bytes(), "bank file not for this plugin!"},
      {"program one value short", false, cut(goodProgram, 1), "preset file is corrupted!"},
      {"bank one value short", true, cut(goodBank, 4), "bank file is corrupted!"},
      {"bank without its last program", true, cut(goodBank, 68), "bank file is corrupted!"},
      {"bank header only", true, cut(goodBank, 136), "bank file is corrupted!"},
      {"bank as a program", false, goodBank.Bytes(), "preset file is corrupted!"},
      {"program as a bank", true, goodProgram.Bytes(), "bank file is corrupted!"},
      {"empty", false, Bytes{}, "preset file is corrupted!"},
  };
  for (const auto& c : cases) {
    // The check on bytes is tried alone first; the file load below must then raise the very same
    // text.
    EXPECT_EQ(c.bank ? BankRecordFault(c.file.data(), c.file.size(), int32_t(kGainId))
                     : ProgramRecordFault(c.file.data(), c.file.size(), int32_t(kGainId)),
              c.fault)
        << c.name;
    const std::string path = c.bank ? fxb : fxp;
    WriteBytes(path, c.file);
    p.SetProgramNr(0);
    // The saved records do not hold 0.875, so even a single applied value would show. The snapshot
    // must come after these calls, since they move the counts themselves.
    p.SetParameter(0, 0.875f);
    // Asks the plug-in anew at each call, so the same lambda gives the state before and after the
    // load.
    auto touched = [&] {
      return TTouched{{Count(p, effSetProgram), Count(p, effSetProgramName), Count(p, effSetChunk),
                       Count(p, effBeginLoadBank), Count(p, effBeginLoadProgram)},
                      Params(p), p.ProgramNr()};
    };
    const TTouched before = touched();
    try {
      c.bank ? p.LoadBankFile(path) : p.LoadProgramFile(path);
      ADD_FAILURE() << c.name;
    } catch (const EVstError& e) {
      EXPECT_STREQ(e.what(), c.fault) << c.name;
    }
    EXPECT_TRUE(touched() == before) << c.name;
  }
  // Whole records pass, a chunk record on its header alone.
  EXPECT_EQ(ProgramRecordFault(goodProgram.Memory(), goodProgram.Bytes().size(), int32_t(kGainId)), "");
  EXPECT_EQ(BankRecordFault(goodBank.Memory(), goodBank.Bytes().size(), int32_t(kGainId)), "");
  // 60 bytes is the header without its chunk, though the length field says 7. It passes, so the
  // chunk's length is not judged here; 160 is the same for a bank.
  EXPECT_EQ(ProgramRecordFault(chunkProgram.Memory(), 60, int32_t(kChunkId)), "");
  EXPECT_EQ(BankRecordFault(chunkBank.Memory(), 160, int32_t(kChunkId)), "");
  std::remove(fxp.c_str());
  std::remove(fxb.c_str());
}

TEST_F(VstPrograms, ASaveThatCannotBeWrittenLeavesTheFileThatWasThere) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  const std::string fxb = testing::TempDir() + "qf_kept.fxb";
  const Bytes old = {'o', 'l', 'd'};
  WriteBytes(fxb, old);
  // The file beside it cannot be made: a folder has its name.
  const std::string beside = fxb + ".new";
#ifdef _WIN32
  ASSERT_TRUE(CreateDirectoryA(beside.c_str(), nullptr));
#else
  ASSERT_EQ(mkdir(beside.c_str(), 0700), 0);
#endif
  // The failure comes from the stream as EStreamError, not as the EVstError that bad contents
  // raise.
  EXPECT_THROW(p.SaveBankFile(fxb), EStreamError);
  // Saving goes through the file beside it, so a failure there leaves the old three bytes
  // untouched.
  EXPECT_EQ(ReadBytes(fxb), old);
#ifdef _WIN32
  RemoveDirectoryA(beside.c_str());
#else
  rmdir(beside.c_str());
#endif
  // With the folder gone the same save works: the old contents give way to the 292-byte bank, and
  // no ".new" file stays behind.
  p.SaveBankFile(fxb);
  EXPECT_EQ(ReadBytes(fxb).size(), 292u);
  EXPECT_FALSE(FileExists(beside));
  std::remove(fxb.c_str());
}

}  // namespace
}  // namespace qf
