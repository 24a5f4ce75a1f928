// A plain effect built twice: exporting only VSTPluginMain, and exporting only "main".
#include "testplugins/vst/TestPlugin.h"

QF_TESTVST_ENTRY(new qf::testvst::TTestEffect(host, {qf::vst::FourCC('Q', 'f', 'E', 'o')}))
