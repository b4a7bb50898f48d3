// Ending a dialog of the toolkit's native kind, or a pop-up menu, from the
// program.
//
// On GTK the message box and the question (wxMessageDialog, wxMessageBox)
// are GTK's own dialogs run in GTK's own loop (gtk_dialog_run), not in the
// toolkit's modal loop that EndModal ends: only an answer given to the GTK
// dialog itself ends that loop.
#pragma once

// Answers the native dialog whose widget is handle (a wxWindow's
// GetHandle()) with "Cancel", as its user's Escape would; its loop returns
// then. For a dialog that runs its loop now, on the user-interface thread.
// False when handle is no such dialog.
bool orvCancelNativeDialog(void* handle);

// Closes the pop-up menu whose widget is handle (a wxMenu's GTK menu) as
// its user's click outside it would: the loop that waits for a choice
// returns with none. For a menu that is open now, on the user-interface
// thread. False when handle is no menu.
bool orvCancelPopupMenu(void* handle);
