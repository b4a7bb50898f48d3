// The look of standard controls in the fixed-layout windows.
//
// The main window places its buttons and its combo box at fixed positions
// and sizes (153 x 25 buttons, a combo 27 pixels above the next button).
// GTK's default theme pads controls for touch-sized targets, so their
// natural size would not fit those places and the text would be clipped.
// A window marked compact gets small paddings for its buttons and combo
// boxes; other windows keep the desktop's theme.
#pragma once

class wxWindow;

// Marks a top-level window compact. Call it right after the window is
// created and before its controls are: controls created with a default
// height take their natural height when they are made.
void orvUseCompactControls(wxWindow* topLevel);
