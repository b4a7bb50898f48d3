<?php
/**
 * @file
 * Reads the database connection of a site from its settings.php, the part
 * of the file that the control panel writes. Shared by the setup script and
 * the archive tool, which make-stack.sh copies it beside.
 */

/**
 * The default connection of the settings file as array(host, port,
 * username, password, database), or NULL when the file names no database.
 * The file is included in a scope of its own, so its other variables stay
 * there.
 */
function orv_site_db($settingsFile) {
  $databases = (function ($file) {
    $databases = array();
    include $file;
    return $databases;
  })($settingsFile);
  if (!isset($databases['default']['default']['database'])) {
    return NULL;
  }
  $db = $databases['default']['default'];
  return array(
    'host' => isset($db['host']) ? $db['host'] : '127.0.0.1',
    'port' => isset($db['port']) ? (int) $db['port'] : 3306,
    'username' => isset($db['username']) ? $db['username'] : '',
    'password' => isset($db['password']) ? $db['password'] : '',
    'database' => $db['database'],
  );
}
