/*
 * Narrows the padding and minimum height of buttons and combo boxes inside chosen top-level
 * windows: orvUseCompactControls marks the window's GTK widget with a style class, and its first
 * call installs, for the whole default screen, a stylesheet whose rules match only under that
 * class.
 */
#include "platform/gtk_style.h"

#include <wx/window.h>

#include <gtk/gtk.h>

namespace {

const char kCompactClass[] = "orv-compact";

// Scoped to the class, so only marked windows change.
const char kCompactCss[] =
    ".orv-compact button { padding: 1px 4px; min-height: 0; }"
    ".orv-compact combobox button { padding: 0 4px; min-height: 0; }"
    ".orv-compact combobox entry { padding: 0 4px; min-height: 0; }";

void InstallCompactCss()
{
    // Set only once the provider is added, so a call made while there is no default screen tries
    // again next time.
    static bool installed = false;
    if (installed)
        return;
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen)
        return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kCompactCss, -1, nullptr);
    // The screen keeps its own reference.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    installed = true;
}

}  // namespace

void orvUseCompactControls(wxWindow* topLevel)
{
    GtkWidget* widget = topLevel ? static_cast<GtkWidget*>(topLevel->GetHandle()) : nullptr;
    if (!widget)
        return;
    InstallCompactCss();
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), kCompactClass);
}
