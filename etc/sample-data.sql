-- A few rows to try the service with (loaded by scripts/run.sh into a fresh database).
INSERT INTO `tvs` (`name`, `url`, `address`, `update_time`) VALUES
  ('CCTV-1 News', 'http://127.0.0.1:8000/live/cctv1.m3u8', '', NOW()),
  ('CCTV-5 Sports', 'http://127.0.0.1:8000/live/cctv5.m3u8', '', NOW()),
  ('Hunan TV', 'http://127.0.0.1:8000/live/hunan.m3u8', '', NULL);
INSERT INTO `auth` (`wx_nick`, `wx_no`, `mac`, `desc`, `enable`) VALUES
  (0, '', '00:11:22:33:44:55', 'demo device', 1),
  (0, '', '66:77:88:99:aa:bb', 'disabled device', 0);
