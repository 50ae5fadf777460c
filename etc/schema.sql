-- Tables of the quarnel store. The service never creates or alters them; load this file
-- into the database named in DB.DataSource before the first start.

CREATE TABLE IF NOT EXISTS `tvs` (
  `id`          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `name`        VARCHAR(255)    NOT NULL DEFAULT '',
  `url`         VARCHAR(2048)   NOT NULL DEFAULT '',
  `address`     VARCHAR(255)    NOT NULL DEFAULT '',
  `update_time` DATETIME        NULL DEFAULT NULL,
  `fail_count`  INT             NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_tvs_url` (`url`(255)),
  KEY `idx_tvs_update_time` (`update_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `auth` (
  `id`      BIGINT       NOT NULL AUTO_INCREMENT,
  `wx_nick` BIGINT       NOT NULL DEFAULT 0,
  `wx_no`   VARCHAR(64)  NULL DEFAULT '',
  `mac`     VARCHAR(255) NOT NULL DEFAULT '',
  `desc`    VARCHAR(255) NULL DEFAULT '',
  `enable`  BIGINT       NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_auth_mac` (`mac`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
