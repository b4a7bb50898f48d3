/*
 * Keeps the registered site manager in one atomic pointer: registration stores it with release
 * order, lookups load it with acquire order, and the requiring lookup asserts and throws
 * CCException when none is registered.
 */
#include "sites/app_site_mgr.h"

#include "core/exception.h"

#include <wx/debug.h>

#include <atomic>

namespace {
// Set on the user-interface thread during start-up, read by the worker.
std::atomic<orvSiteManager*> g_siteMgr{nullptr};
}  // namespace

orvSiteManager* orvGetSiteManager()
{
    return g_siteMgr.load(std::memory_order_acquire);
}

void orvSetSiteManager(orvSiteManager* siteMgr)
{
    g_siteMgr.store(siteMgr, std::memory_order_release);
}

orvSiteManager& orvRequireSiteManager()
{
    orvSiteManager* siteMgr = orvGetSiteManager();
    wxASSERT_MSG(siteMgr != nullptr, wxT("siteMgr != 0"));
    // Checked again after the assertion, for builds where a failed assertion does not stop the
    // program.
    if (!siteMgr)
        throw CCException(__TFILE__, __LINE__, wxT("Site manager is not available"));
    return *siteMgr;
}
