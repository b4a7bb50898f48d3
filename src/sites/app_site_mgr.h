// The site manager of the running application.
//
// The application object owns the one orvSiteManager and registers it here
// when it has created it (and clears it before destroying it). The site
// commands and the settings application, which run on the command worker
// and must not depend on the user-interface library, reach it through
// orvGetSiteManager(); tests register a site manager of their own.
#pragma once

class orvSiteManager;

// The registered site manager, or null before one is registered.
orvSiteManager* orvGetSiteManager();
// The registered site manager for a command that cannot go on without one:
// a missing one is a programming error (assertion) and, where assertions
// do not stop, a CCException "Site manager is not available" instead of a
// crash on the worker thread.
orvSiteManager& orvRequireSiteManager();
void orvSetSiteManager(orvSiteManager* siteMgr);
