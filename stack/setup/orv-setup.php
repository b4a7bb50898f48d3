<?php
/**
 * @file
 * The stack's site setup script (stand-in for the Drupal installer that the
 * control panel runs after it has created a site):
 *
 *   php -c <php.ini> orv-setup.php finishinst --profile=B64 --site_name=B64
 *       --username=B64 --password=B64 --email=B64 --baseurl=B64
 *
 * Every value is Base64 of UTF-8 text. The site is found from the host of
 * the base URL: the folder sites/<host> of the default codebase, or
 * sites/default for "localhost". Its settings.php names the database, in
 * which the script creates the tables of schema.sql, the anonymous user 0,
 * the administrator user 1 (name, password hash, mail) and the site
 * variables. Exit code 0 on success; otherwise a message on standard error
 * and a non-zero code: 1 for a failed installation, 2 for a bad command line.
 */

const ORV_EXIT_FAILED = 1;
const ORV_EXIT_USAGE = 2;

function orv_fail($code, $message) {
  fwrite(STDERR, $message . "\n");
  exit($code);
}

/**
 * Decoded --name=value options; the command word comes first.
 */
function orv_parse_args($argv) {
  if (count($argv) < 2) {
    orv_fail(ORV_EXIT_USAGE, 'Usage: orv-setup.php finishinst --profile=B64 --site_name=B64 --username=B64 --password=B64 --email=B64 --baseurl=B64');
  }
  if ($argv[1] !== 'finishinst') {
    orv_fail(ORV_EXIT_USAGE, "Unknown command '" . $argv[1] . "'");
  }
  $known = array('profile', 'site_name', 'username', 'password', 'email', 'baseurl');
  $opts = array();
  foreach (array_slice($argv, 2) as $arg) {
    if (!preg_match('/^--([a-z_]+)=(.*)$/s', $arg, $m) || !in_array($m[1], $known, TRUE)) {
      orv_fail(ORV_EXIT_USAGE, "Unknown argument '" . $arg . "'");
    }
    $value = base64_decode($m[2], TRUE);
    if ($value === FALSE) {
      orv_fail(ORV_EXIT_USAGE, 'Invalid Base64 value of --' . $m[1]);
    }
    $opts[$m[1]] = $value;
  }
  foreach (array('baseurl', 'username', 'password') as $required) {
    if (!isset($opts[$required]) || $opts[$required] === '') {
      orv_fail(ORV_EXIT_USAGE, 'Missing --' . $required);
    }
  }
  return $opts + array('profile' => '', 'site_name' => '', 'email' => '');
}

require __DIR__ . '/site-db.php';

$opts = orv_parse_args($argv);
$config = require __DIR__ . '/config.php';

$host = parse_url($opts['baseurl'], PHP_URL_HOST);
if (!is_string($host) || $host === '') {
  orv_fail(ORV_EXIT_USAGE, "Invalid base URL '" . $opts['baseurl'] . "'");
}
// A site folder is named after its host; only the default site lives in
// "default". An unknown host must not fall back to the default site's
// database.
$siteDir = $config['codebase'] . '/sites/' . $host;
if (!is_dir($siteDir)) {
  if ($host !== 'localhost') {
    orv_fail(ORV_EXIT_FAILED, "Site folder not found - '" . $siteDir . "'");
  }
  $siteDir = $config['codebase'] . '/sites/default';
}
$settingsFile = $siteDir . '/settings.php';
if (!is_file($settingsFile)) {
  orv_fail(ORV_EXIT_FAILED, "Settings file not found - '" . $settingsFile . "'");
}
$db = orv_site_db($settingsFile);
if ($db === NULL) {
  orv_fail(ORV_EXIT_FAILED, "No database settings in '" . $settingsFile . "'");
}

try {
  mysqli_report(MYSQLI_REPORT_ERROR | MYSQLI_REPORT_STRICT);
  $link = mysqli_init();
  $link->options(MYSQLI_OPT_CONNECT_TIMEOUT, 10);
  $link->real_connect($db['host'], $db['username'], $db['password'], $db['database'], $db['port']);
  $link->set_charset('utf8mb4');

  if ($link->query("SHOW TABLES LIKE 'users'")->num_rows > 0) {
    orv_fail(ORV_EXIT_FAILED, "Site is already installed - database '" . $db['database'] . "'");
  }
  $schema = file_get_contents(__DIR__ . '/schema.sql');
  $link->multi_query($schema);
  // Drain every result so that an error in a later statement surfaces.
  do {
    if ($result = $link->store_result()) {
      $result->free();
    }
  } while ($link->more_results() && $link->next_result());

  $now = time();
  $user = $link->prepare('INSERT INTO users (uid, name, pass, mail, created, status) VALUES (?, ?, ?, ?, ?, ?)');
  $uid = 0; $name = ''; $pass = ''; $mail = ''; $status = 0;
  $user->bind_param('isssii', $uid, $name, $pass, $mail, $now, $status);
  $user->execute();
  $uid = 1;
  $name = $opts['username'];
  $pass = password_hash($opts['password'], PASSWORD_DEFAULT);
  $mail = $opts['email'];
  $status = 1;
  $user->execute();

  $var = $link->prepare('INSERT INTO variable (name, value) VALUES (?, ?)');
  foreach (array(
    'site_name' => $opts['site_name'],
    'site_mail' => $opts['email'],
    'install_profile' => $opts['profile'],
    'base_url' => $opts['baseurl'],
  ) as $key => $value) {
    $var->bind_param('ss', $key, $value);
    $var->execute();
  }
  $link->close();
}
catch (Throwable $e) {
  orv_fail(ORV_EXIT_FAILED, 'Installation failed: ' . $e->getMessage());
}

echo "Site installed: " . $host . " (database " . $db['database'] . ")\n";
exit(0);
