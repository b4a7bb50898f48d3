<?php
/**
 * @file
 * The stack's stand-in for a Drupal front page: tells which site folder
 * serves the request, how PHP runs, and whether the site's database answers.
 * Tests read these lines; a person sees at a glance that the stack works.
 */

require_once __DIR__ . '/core/includes/bootstrap.inc';

header('Content-Type: text/plain; charset=utf-8');

$hostHeader = isset($_SERVER['HTTP_HOST']) ? $_SERVER['HTTP_HOST'] : 'localhost';
$host = strtolower(preg_replace('/:\d+$/', '', $hostHeader));
$port = isset($_SERVER['SERVER_PORT']) ? $_SERVER['SERVER_PORT'] : '';
$siteDir = orv_find_site_dir(__DIR__, $host, $port);
$settings = orv_read_settings(__DIR__ . '/sites/' . $siteDir . '/settings.php');

$lines = array();
$lines[] = 'Host: ' . $host;
$lines[] = 'Path: ' . (isset($_SERVER['REQUEST_URI']) ? $_SERVER['REQUEST_URI'] : '/');
$lines[] = 'Site folder: sites/' . $siteDir;
$lines[] = 'Base URL: ' . ($settings ? $settings['base_url'] : '');
$lines[] = 'PHP: ' . PHP_VERSION;
$lines[] = 'SAPI: ' . PHP_SAPI;
$lines[] = 'php.ini: ' . (string) php_ini_loaded_file();

$db = orv_db_info($settings);
if ($db === null) {
  $lines[] = 'Database: not configured';
}
else {
  try {
    $link = orv_db_connect($db);
    $tables = $link->query("SHOW TABLES LIKE 'users'")->num_rows;
    if ($tables === 0) {
      $lines[] = 'Database: OK ' . $db['database'] . ' (not installed)';
    }
    else {
      $users = $link->query('SELECT COUNT(*) FROM users WHERE uid > 0')->fetch_row();
      $lines[] = 'Database: OK ' . $db['database'] . ' (users: ' . $users[0] . ')';
      $row = $link->query("SELECT value FROM variable WHERE name = 'site_name'")->fetch_row();
      if ($row) {
        $lines[] = 'Site name: ' . $row[0];
      }
    }
    $link->close();
  }
  catch (Throwable $e) {
    $lines[] = 'Database: ERROR ' . $e->getMessage();
  }
}

echo implode("\n", $lines), "\n";
