// Plug-ins that misbehave inside dispatcher calls, and errors while the host answers them.
#include <stdexcept>

#include "tests/unit/vst/VstTestSupport.h"

namespace qf {
namespace {

using namespace vst;

using VstGuard = VstHostFixture;

TEST_F(VstGuard, EscapingCppExceptionGivesZeroAndTheHostGoesOn) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_THROWS);
  ASSERT_TRUE(p.Active());
  void* data = &data;
  EXPECT_EQ(p.GetChunk(&data, true), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(p.VendorString(), "");
  EXPECT_NE(p.LastFault().find("C++ exception"), std::string::npos) << p.LastFault();
  EXPECT_EQ(p.ProductString(), "Throws");
  // A chunk plug-in that fails to give its chunk saves an empty one.
  TMemoryStream m;
  p.SaveProgramToStream(m);
  EXPECT_EQ(m.Size(), 60);
}

TEST_F(VstGuard, OwnExceptionsReachThePlugInsHandlers) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_SELFCATCH);
#ifdef _WIN32
  EXPECT_EQ(p.VendorString(), "Handled 2");
#else
  EXPECT_EQ(p.VendorString(), "Handled 1");
#endif
  EXPECT_EQ(p.LastFault(), "");
}

TEST_F(VstGuard, ErrorWhileAnsweringGivesThePlugInZero) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  p.OnAudioMasterPinConnected = [](TVstPlugIn&, int32_t, bool) -> bool {
    throw std::runtime_error("hook failed");
  };
  testvst::TCallHostArgs args{0, 1, nullptr, 0};
  EXPECT_EQ(Query(p, testvst::kQueryCallHost, audioMasterPinConnected, &args), 0);
  p.OnAudioMasterPinConnected = [](TVstPlugIn&, int32_t, bool) { return false; };
  EXPECT_EQ(Query(p, testvst::kQueryCallHost, audioMasterPinConnected, &args), 1);
}

#ifdef _WIN32

TEST_F(VstGuard, FaultsInsideTheDispatcherGiveZero) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_FAULTY);
  ASSERT_TRUE(p.Active());
  void* data = &data;
  EXPECT_EQ(p.GetChunk(&data, true), 0);
  EXPECT_NE(p.LastFault().find("access violation"), std::string::npos) << p.LastFault();
  struct {
    int kind;
    const char* text;
  } cases[] = {{1, "access violation"}, {2, "integer divide by zero"}, {3, "illegal instruction"}};
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      EXPECT_EQ(Query(p, testvst::kQueryFault, c.kind), 0) << c.text;
      EXPECT_NE(p.LastFault().find(c.text), std::string::npos) << p.LastFault();
      EXPECT_EQ(p.ProgramNr(), 0);  // and it still answers
    }
  TMemoryStream m;
  p.SaveProgramToStream(m);
  EXPECT_EQ(m.Size(), 60);
  p.Unload();
}

TEST_F(VstGuard, FaultWhileAnsweringGivesThePlugInZero) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  host.VendorString = "Quillfold";
  // The plug-in hands a pointer the host cannot write to.
  testvst::TCallHostArgs args{0, 0, reinterpret_cast<void*>(16), 0};
  EXPECT_EQ(Query(p, testvst::kQueryCallHost, audioMasterGetVendorString, &args), 0);
  args.ptr = nullptr;
  EXPECT_EQ(Query(p, testvst::kQueryCallHost, audioMasterVersion, &args), 2300);
  EXPECT_EQ(p.LastFault(), "");  // the plug-in's own call returned normally
}

#endif

}  // namespace
}  // namespace qf
