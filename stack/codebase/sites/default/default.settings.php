<?php

/**
 * @file
 * Settings template of the stack's stand-in codebase.
 *
 * Copy it to settings.php in a site folder. The control panel comments out
 * the empty $databases line below and appends its own marked section with
 * the site's base URL and database.
 */
$databases = array();

$update_free_access = FALSE;
