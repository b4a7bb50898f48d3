// orvCancelNativeDialog over GTK's dialog response.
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
