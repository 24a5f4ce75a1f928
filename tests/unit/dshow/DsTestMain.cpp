// COM for the whole test program, and our two filter classes registered in-process.
#include <gtest/gtest.h>

#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"

namespace {

class TComEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(S_OK, qf::RegisterSimpleSourceClass());
    ASSERT_EQ(S_OK, qf::RegisterSimpleDestClass());
  }
  void TearDown() override {
    qf::RevokeSimpleSourceClass();
    qf::RevokeSimpleDestClass();
    CoUninitialize();
  }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TComEnvironment);

}  // namespace
