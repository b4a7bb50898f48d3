// The resources compiled into the program.
//
// Every image the control panel draws (the skin of the main window, the
// Start/Stop button sets, the status indicators, the busy animations, the
// help icon) and the settings.php template of new sites live in one fixed,
// read-only table of named entries; nothing of the skin is read from disk.
// CCUtil::GetResourceStream and CCUtil::LoadResourceImage look entries up by
// name for the windows and the site manager. The window icon lies in a small
// table of its own (five sizes) and reaches the main frame as an icon bundle.
//
// The bytes come from the files in resources/, turned into arrays at build
// time by cmake/EmbedResources.cmake.
#pragma once

#include <wx/defs.h>
#include <wx/iconbndl.h>

// One embedded file. The bytes are the file's own, unchanged; they are read in
// place and never copied out of the table.
struct orvResourceEntry {
    const wxChar* name;         // compared exactly, letter case included
    wxInt32 size;               // number of bytes of data
    const unsigned char* data;  // the file's bytes
};

// Number of entries of the resource table (16).
int orvGetResourceCount();
// The entry at index, or null when index is below 0 or not below the count.
const orvResourceEntry* orvGetResourceEntry(int index);

// The window icon "cc": PNG images of 128, 64, 48, 32 and 16 pixels square,
// 32-bit RGBA, largest first.
int orvGetIconResourceCount();
const orvResourceEntry* orvGetIconResourceEntry(int index);
// The window icon as a bundle of all its sizes, for the main frame. Needs the
// user-interface toolkit to be up (icons are native objects). Throws
// CCException "Cannot load image - " with the entry's name when one of the
// images cannot be decoded.
wxIconBundle orvLoadAppIconBundle();
