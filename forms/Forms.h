#pragma once
// The whole forms library in one include.

#include "forms/Application.h"
#include "forms/Button.h"
#include "forms/Controls.h"
#include "forms/Exception.h"
#include "forms/Form.h"
#include "forms/Graphics.h"
#include "forms/Label.h"
#include "forms/Panel.h"
#include "forms/PaintBox.h"
#include "forms/ProgressBar.h"
#include "forms/ScrollBar.h"
#include "forms/Types.h"
