// The Sites page's decisions as tables: which buttons a selection enables
// (default site, FastCGI mode, no selection) and the list's PHP column.
#include "core/cfg.h"
#include "ui/settings/sites_panel_logic.h"

#include <gtest/gtest.h>

namespace {

std::string U8(const wxString& s)
{
    return std::string(s.utf8_str());
}

}  // namespace

TEST(SitesButtons, FollowSelectionDefaultSiteAndFastCgi)
{
    const struct {
        bool selected;
        const wxChar* host;
        bool fastCgi;
        bool goTo, exportSite, edit, del;
    } cases[] = {
        // Nothing selected: only New and Import (not in the record).
        {false, wxT(""), false, false, false, false, false},
        {false, wxT("localhost"), true, false, false, false, false},
        // The default site: opened and exported, never deleted, edited
        // only in FastCGI mode (its PHP entry).
        {true, wxT("localhost"), false, true, true, false, false},
        {true, wxT("localhost"), true, true, true, true, false},
        // Hosts are compared with letter case: these are ordinary sites.
        {true, wxT("LocalHost"), false, true, true, true, true},
        {true, wxT("localhost."), false, true, true, true, true},
        {true, wxT("shop.localhost"), false, true, true, true, true},
        {true, wxT("shop.localhost"), true, true, true, true, true},
    };
    for (const auto& c : cases) {
        orvSitesButtonStates expected;
        expected.goTo = c.goTo;
        expected.exportSite = c.exportSite;
        expected.edit = c.edit;
        expected.del = c.del;
        const orvSitesButtonStates got = orvSitesButtonsFor(c.selected, c.host, c.fastCgi);
        EXPECT_TRUE(got == expected) << "selected " << c.selected << " host '" << U8(c.host) << "' fastCgi "
                                     << c.fastCgi << ": goTo " << got.goTo << " export " << got.exportSite
                                     << " edit " << got.edit << " delete " << got.del;
        // A double click opens the dialog exactly when Edit is enabled.
        if (c.selected) {
            EXPECT_EQ(orvSiteEditable(c.host, c.fastCgi), c.edit) << U8(c.host);
        }
    }
}

TEST(SitesPhpColumn, DefaultEntryOwnEntryAndModuleMode)
{
    wxArrayString versions;
    versions.Add(wxT("5.6.40"));
    versions.Add(wxT("8.2.7"));
    const struct {
        int phpNum;
        bool fastCgi;
        int activePhp;
        const char* expected;
    } cases[] = {
        {ORV_PHP_NUM_ACTIVE, true, 1, "Default (8.2.7)"},
        {ORV_PHP_NUM_ACTIVE, false, 1, "8.2.7"},
        {0, true, 1, "5.6.40"},
        // Module mode: every site runs the active entry, whatever it chose.
        {0, false, 1, "8.2.7"},
        {1, false, 0, "5.6.40"},
        // Entries the list does not cover are not read.
        {2, true, 0, "[N/A]"},
        {-1, true, 0, "[N/A]"},
        {ORV_PHP_NUM_ACTIVE, true, 7, "Default ([N/A])"},
        {0, false, 5, "[N/A]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(orvSitesPhpText(c.phpNum, c.fastCgi, c.activePhp, versions)), c.expected)
            << "phpNum " << c.phpNum << " fastCgi " << c.fastCgi << " active " << c.activePhp;
    EXPECT_EQ(U8(orvSitesPhpText(0, true, 0, wxArrayString())), "[N/A]");
}
