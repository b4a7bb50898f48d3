<?php
// $Id: default.settings.php,v 1.0 local stack template $

/**
 * @file
 * Site configuration template for the local Drupal stack.
 *
 * A copy of this file becomes the settings.php of every new site folder the
 * control panel creates. The panel then appends a marked section of its own
 * that points the site at its address and at its database on the stack's
 * MySQL server; that section is rewritten whenever the site or the stack's
 * ports change. Settings you add outside the marked section are kept.
 *
 * HOW DRUPAL FINDS THIS FILE
 *
 * Drupal looks for settings.php in the folders below sites/, trying the
 * most specific name first. For the address http://www.example.com:8080/shop
 * the folders are tried in this order, and the first one that holds a
 * settings.php wins:
 *
 * - sites/8080.www.example.com.shop
 * - sites/8080.www.example.com
 * - sites/8080.example.com.shop
 * - sites/8080.example.com
 * - sites/www.example.com.shop
 * - sites/www.example.com
 * - sites/example.com.shop
 * - sites/example.com
 * - sites/default
 *
 * The file sites/sites.php, when present, maps further addresses onto these
 * folders; the control panel keeps its own entries there as well.
 */

/**
 * Database settings (Drupal 6).
 *
 * $db_url names the database of the site as a URL:
 *
 *   $db_url = 'mysql://username:password@host:port/databasename';
 *   $db_url = 'mysqli://username:password@host:port/databasename';
 *   $db_url = 'pgsql://username:password@host:port/databasename';
 *
 * Characters that have a meaning in a URL (such as @, : or /) must be
 * percent-encoded inside the user name and the password, for instance
 * "p@ss" becomes "p%40ss".
 *
 * Several sites may share one database when each of them gives its tables a
 * prefix of its own. $db_prefix is either a text put in front of every table
 * name, or an array of table name => prefix, where the key 'default' covers
 * every table not listed:
 *
 *   $db_prefix = array(
 *     'default'   => 'main_',
 *     'users'     => 'shared_',
 *     'sessions'  => 'shared_',
 *     'role'      => 'shared_',
 *     'authmap'   => 'shared_',
 *   );
 *
 * The control panel writes the database URL of the site in its marked
 * section below, with the stack's own account and port.
 */
$db_url = 'mysql://username:password@localhost/databasename';
$db_prefix = '';

/**
 * Database settings (Drupal 7).
 *
 * Drupal 7 reads the connection from the $databases array instead:
 *
 *   $databases['default']['default'] = array(
 *     'driver' => 'mysql',
 *     'database' => 'databasename',
 *     'username' => 'username',
 *     'password' => 'password',
 *     'host' => 'localhost',
 *     'port' => '',
 *     'prefix' => '',
 *   );
 *
 * The empty assignment below is disabled by the control panel when it adds
 * its own section, so that the section's array is the one that counts.
 */
$databases = array();

/**
 * Access control for update.php.
 *
 * update.php checks that the visitor may administer the site. Set this to
 * TRUE only for the time it takes to run an update you cannot run otherwise,
 * and set it back to FALSE right afterwards.
 */
$update_free_access = FALSE;

/**
 * Base URL (optional).
 *
 * Drupal works out the address of the site from the request. Set it here
 * only when that guess is wrong, for instance behind a proxy; no trailing
 * slash. The control panel sets it in its marked section.
 */
# $base_url = 'http://www.example.com';  // NO trailing slash!

/**
 * PHP settings.
 *
 * These values override the ones of php.ini for this site only. Drupal's
 * .htaccess sets some of them too; a value set here wins over both. Drupal
 * installs its own session handler, so the handler is not named here.
 */
ini_set('arg_separator.output',     '&amp;');
ini_set('session.cache_expire',     200000);
ini_set('session.cache_limiter',    'none');
ini_set('session.cookie_lifetime',  2000000);
ini_set('session.gc_maxlifetime',   200000);
ini_set('session.use_cookies',      1);
ini_set('session.use_only_cookies', 1);
ini_set('session.use_trans_sid',    0);
ini_set('url_rewriter.tags',        '');

/**
 * Session cookie name (optional).
 *
 * Sites that share a domain but must not share logins can give their
 * session cookie a name of their own.
 */
# ini_set('session.name', 'SESSexamplecookie');

/**
 * Cookie domain (optional).
 *
 * By default the session cookie belongs to the host name of the site. To
 * share logins between the sub-domains of one domain, name the domain here
 * with a leading dot.
 */
# $cookie_domain = '.example.com';

/**
 * Variable overrides.
 *
 * Values in $conf take the place of the variables stored in the database,
 * whatever the administration pages say. Useful to pin a setting on a
 * development copy of a live site, for instance to keep e-mail or caching
 * off locally.
 */
# $conf = array(
#   'site_name' => 'My local Drupal site',
#   'theme_default' => 'garland',
#   'anonymous' => 'Visitor',
#   'preprocess_css' => 0,
#   'preprocess_js' => 0,
#   'cache' => 0,
# );

/**
 * Reverse proxy (optional).
 *
 * When the site is reached through a reverse proxy, Drupal can take the
 * visitor's address from the X-Forwarded-For header, but only for requests
 * that come from one of the proxies listed here.
 */
# $conf['reverse_proxy'] = TRUE;
# $conf['reverse_proxy_addresses'] = array('127.0.0.1');

/**
 * String overrides (optional).
 *
 * Replaces interface texts without a translation module. The key is the
 * language code; an empty source text or replacement is ignored.
 */
# $conf['locale_custom_strings_en'] = array(
#   'forum'      => 'Discussion board',
#   '@count min' => '@count minutes',
# );
