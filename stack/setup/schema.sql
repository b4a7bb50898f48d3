-- Tables of the stack's stand-in site installation: the user accounts that
-- the control panel reads and updates (uid, name, pass, mail) and the site's
-- variables. Used by orv-setup.php for new sites and by make-stack.sh for the
-- default site.
CREATE TABLE users (
  uid INT UNSIGNED NOT NULL,
  name VARCHAR(60) NOT NULL DEFAULT '',
  pass VARCHAR(128) NOT NULL DEFAULT '',
  mail VARCHAR(254) NULL DEFAULT '',
  created INT NOT NULL DEFAULT 0,
  status TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (uid),
  UNIQUE KEY name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE variable (
  name VARCHAR(128) NOT NULL,
  value LONGTEXT NOT NULL,
  PRIMARY KEY (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
