// orvCancelNativeDialog over GTK's dialog response, orvCancelPopupMenu
// over its menu pop-down.
#include "platform/native_dialog.h"

#include <gtk/gtk.h>

bool orvCancelNativeDialog(void* handle)
{
    GtkWidget* widget = static_cast<GtkWidget*>(handle);
    if (!widget || !GTK_IS_DIALOG(widget))
        return false;
    // gtk_dialog_run returns with this answer, which the toolkit takes for
    // wxID_CANCEL.
    gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    return true;
}

bool orvCancelPopupMenu(void* handle)
{
    GtkWidget* widget = static_cast<GtkWidget*>(handle);
    if (!widget || !GTK_IS_MENU(widget))
        return false;
    // Hidden, the menu tells the toolkit that it has closed without a
    // choice.
    gtk_menu_popdown(GTK_MENU(widget));
    return true;
}
