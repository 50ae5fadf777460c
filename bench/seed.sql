-- Benchmark data for bench/run, loaded after etc/schema.sql into an empty database.
--
-- tvs: 10,000 entries. 9,995 are "Channel NNNNN"; five are "Sports Arena N", so a search for
-- "Arena" matches a few rows while still scanning the whole table, as any LIKE '%...%' does.
-- auth: 1,000 enabled devices 02:00:00:00:XX:XX (XX:XX = 0001 to 1000 in hex), and one device
-- that is not enabled.
SET SESSION max_recursive_iterations = 100000;

INSERT INTO `tvs` (`name`, `url`, `address`, `update_time`)
WITH RECURSIVE seq (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 9995)
SELECT CONCAT('Channel ', LPAD(n, 5, '0')),
       CONCAT('http://127.0.0.1:8000/live/', n, '.m3u8'), '', NOW()
FROM seq;

INSERT INTO `tvs` (`name`, `url`, `address`, `update_time`) VALUES
  ('Sports Arena 1', 'http://127.0.0.1:8000/live/arena1.m3u8', '', NOW()),
  ('Sports Arena 2', 'http://127.0.0.1:8000/live/arena2.m3u8', '', NOW()),
  ('Sports Arena 3', 'http://127.0.0.1:8000/live/arena3.m3u8', '', NOW()),
  ('Sports Arena 4', 'http://127.0.0.1:8000/live/arena4.m3u8', '', NULL),
  ('Sports Arena 5', 'http://127.0.0.1:8000/live/arena5.m3u8', '', NULL);

INSERT INTO `auth` (`wx_nick`, `wx_no`, `mac`, `desc`, `enable`)
WITH RECURSIVE seq (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 1000)
SELECT 0, '', LOWER(CONCAT('02:00:00:00:', LPAD(HEX(n DIV 256), 2, '0'), ':',
                           LPAD(HEX(n MOD 256), 2, '0'))),
       'benchmark device', 1
FROM seq;

INSERT INTO `auth` (`wx_nick`, `wx_no`, `mac`, `desc`, `enable`) VALUES
  (0, '', '02:00:00:00:ff:ff', 'benchmark device, not enabled', 0);
