// Exports neither "main" nor VSTPluginMain: not a plug-in at all.
#include "testplugins/vst/TestPlugin.h"

QF_TESTVST_ENTRY(new qf::testvst::TTestEffect(host, {qf::vst::FourCC('Q', 'f', 'N', 'm')}))
