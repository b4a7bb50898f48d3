<?php
/**
 * @file
 * The stack's archive tool, a stand-in for drush's "archive-dump":
 *
 *   drush archive-dump <site folder> --root=<codebase> --destination=<file>
 *       [--overwrite] [-v]
 *
 * Packs one site of a codebase into a gzip-compressed tar file: MANIFEST.ini,
 * the site's database dumped with mariadb-dump (or mysqldump) from PATH into
 * <database>.sql, and the codebase folder with only this site's folder (and
 * sites/all) below sites/. Exit code 0 and "Archive saved to <file>" on
 * success; otherwise a message on standard error and exit code 1.
 */

require __DIR__ . '/site-db.php';

function drush_fail($message) {
  fwrite(STDERR, $message . "\n");
  exit(1);
}

function drush_log($verbose, $message) {
  if ($verbose) {
    fwrite(STDERR, $message . "\n");
  }
}

/**
 * Runs a program with an argument vector (no shell); returns
 * array(exit code, standard error).
 */
function drush_run(array $command) {
  $proc = proc_open($command, array(0 => array('file', '/dev/null', 'r'), 1 => array('pipe', 'w'), 2 => array('pipe', 'w')), $pipes);
  if (!is_resource($proc)) {
    return array(-1, 'cannot start ' . $command[0]);
  }
  $out = stream_get_contents($pipes[1]);
  $err = stream_get_contents($pipes[2]);
  fclose($pipes[1]);
  fclose($pipes[2]);
  $code = proc_close($proc);
  return array($code, trim($err . ($code !== 0 ? $out : '')));
}

function drush_find_in_path(array $names) {
  foreach (explode(PATH_SEPARATOR, (string) getenv('PATH')) as $dir) {
    foreach ($names as $name) {
      if ($dir !== '' && is_file($dir . '/' . $name) && is_executable($dir . '/' . $name)) {
        return $dir . '/' . $name;
      }
    }
  }
  return NULL;
}

function drush_rmtree($path) {
  if (is_dir($path) && !is_link($path)) {
    foreach (scandir($path) as $entry) {
      if ($entry !== '.' && $entry !== '..') {
        drush_rmtree($path . '/' . $entry);
      }
    }
    rmdir($path);
  }
  elseif (file_exists($path) || is_link($path)) {
    unlink($path);
  }
}

function drush_archive_dump(array $args, array $opts, $verbose) {
  if (count($args) !== 1) {
    drush_fail('archive-dump takes exactly one site folder name');
  }
  $site = $args[0];
  if ($site === '' || strpos($site, '/') !== FALSE || $site === '.' || $site === '..') {
    drush_fail("Invalid site name '" . $site . "'");
  }
  $root = isset($opts['root']) ? rtrim($opts['root'], '/') : getcwd();
  if ($root === '' || !is_dir($root . '/sites')) {
    drush_fail("No Drupal codebase at '" . $root . "'");
  }
  $root = realpath($root);
  $settingsFile = $root . '/sites/' . $site . '/settings.php';
  if (!is_file($settingsFile)) {
    drush_fail("Site not found: '" . $settingsFile . "' does not exist");
  }
  if (!isset($opts['destination']) || $opts['destination'] === '') {
    drush_fail('The --destination option is required');
  }
  $dest = $opts['destination'];
  if (file_exists($dest) && !isset($opts['overwrite'])) {
    drush_fail("Destination file '" . $dest . "' already exists. Use --overwrite");
  }
  if (!is_dir(dirname($dest))) {
    drush_fail("Destination folder '" . dirname($dest) . "' does not exist");
  }

  $db = orv_site_db($settingsFile);
  if ($db === NULL) {
    drush_fail("No database settings in '" . $settingsFile . "'");
  }

  $dumper = drush_find_in_path(array('mariadb-dump', 'mysqldump'));
  if ($dumper === NULL) {
    drush_fail('mariadb-dump or mysqldump not found in PATH');
  }

  $work = sys_get_temp_dir() . '/drush-archive-' . getmypid() . '-' . bin2hex(random_bytes(4));
  if (!mkdir($work, 0700)) {
    drush_fail("Cannot create '" . $work . "'");
  }
  try {
    $sqlName = $db['database'] . '.sql';
    $dump = array(
      $dumper,
      '--protocol=tcp',
      '--host=' . $db['host'],
      '--port=' . $db['port'],
      '--user=' . $db['username'],
      '--single-transaction',
      '--result-file=' . $work . '/' . $sqlName,
    );
    if ($db['password'] !== '') {
      $dump[] = '--password=' . $db['password'];
    }
    $dump[] = $db['database'];
    drush_log($verbose, 'Dumping database ' . $db['database'] . ' with ' . $dumper);
    list($code, $err) = drush_run($dump);
    if ($code !== 0) {
      throw new RuntimeException('Database dump failed (' . $code . '): ' . $err);
    }

    $docroot = basename($root);
    $manifest = "[Global]\ndatestamp = \"" . time() . "\"\nformatversion = \"1.0\"\ngenerator = \"Drush archive-dump\"\n\n"
      . "[" . $site . "]\ndocroot = \"" . $docroot . "\"\nsitedir = \"sites/" . $site . "\"\n"
      . "files-public = \"sites/" . $site . "/files\"\ndatabase-default-file = \"" . $sqlName . "\"\n"
      . "database-default-driver = \"mysql\"\n";
    file_put_contents($work . '/MANIFEST.ini', $manifest);

    // Other sites of the codebase stay out of the archive.
    $tar = array('tar', '-czf', $dest);
    foreach (scandir($root . '/sites') as $entry) {
      if ($entry !== '.' && $entry !== '..' && $entry !== 'all' && $entry !== $site && is_dir($root . '/sites/' . $entry)) {
        $tar[] = '--exclude=./' . $docroot . '/sites/' . $entry;
      }
    }
    array_push($tar, '-C', $work, 'MANIFEST.ini', $sqlName, '-C', dirname($root), './' . $docroot);
    drush_log($verbose, 'Writing ' . $dest);
    list($code, $err) = drush_run($tar);
    if ($code !== 0) {
      @unlink($dest);
      throw new RuntimeException('Archive failed (' . $code . '): ' . $err);
    }
  }
  catch (Throwable $e) {
    drush_rmtree($work);
    drush_fail($e->getMessage());
  }
  drush_rmtree($work);
  echo 'Archive saved to ' . $dest . "\n";
}

$args = array();
$opts = array();
$verbose = FALSE;
foreach (array_slice($argv, 1) as $arg) {
  if ($arg === '-v' || $arg === '--verbose') {
    $verbose = TRUE;
  }
  elseif (preg_match('/^--([a-z-]+)(?:=(.*))?$/s', $arg, $m)) {
    $opts[$m[1]] = isset($m[2]) ? $m[2] : TRUE;
  }
  elseif ($arg !== '' && $arg[0] === '-') {
    drush_fail("Unknown option '" . $arg . "'");
  }
  else {
    $args[] = $arg;
  }
}
$command = array_shift($args);
switch ($command) {
  case 'archive-dump':
  case 'ard':
    drush_archive_dump($args, $opts, $verbose);
    exit(0);

  case NULL:
    drush_fail('Usage: drush archive-dump <site> --root=<codebase> --destination=<file> [--overwrite] [-v]');

  default:
    drush_fail("Command " . $command . " not found.");
}
