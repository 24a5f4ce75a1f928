// Exports only VSTPluginMain: not a plug-in for a host that asks for "main".
#include "testplugins/vst/TestPlugin.h"

QF_TESTVST_ENTRY(new qf::testvst::TTestEffect(host, {qf::vst::FourCC('Q', 'f', 'N', 'm')}))
