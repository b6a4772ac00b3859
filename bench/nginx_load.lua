-- wrk script of bench/nginx_load.py: cycles through the requests of a file
-- (one "STATUS TARGET" per line), sends each with X-Want: STATUS (the server
-- echoes it back), checks every answer's status against it, and ends the run
-- once a thread has had its share of the answers (wrk itself only stops at
-- the end of its -d time). Times come from the monotonic clock (LuaJIT's ffi),
-- so the rate is the answers over the time from the first request to the
-- last answer.
--   wrk ... -s bench/nginx_load.lua URL -- FILE REQUESTS_PER_THREAD
local ffi = require("ffi")
ffi.cdef[[
  typedef struct { long tv_sec; long tv_nsec; } sl_timespec;
  int clock_gettime(int clock, sl_timespec *t);
  int kill(int pid, int sig);
  int getpid(void);
]]
local function now_us()
  local t = ffi.new("sl_timespec")
  ffi.C.clock_gettime(1, t)  -- CLOCK_MONOTONIC
  return tonumber(t.tv_sec) * 1000000 + tonumber(t.tv_nsec) / 1000
end

local requests, num_sent = {}, 0
count, bad, limit, first_us, last_us = 0, 0, 0, 0, 0

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  for line in io.lines(args[1]) do
    local status, target = line:match("^(%d+) (.+)$")
    requests[#requests + 1] = wrk.format("GET", target, {["X-Want"] = status})
  end
  limit = tonumber(args[2])
  num_sent = math.random(#requests)
end

function request()
  if first_us == 0 then first_us = now_us() end
  num_sent = num_sent % #requests + 1
  return requests[num_sent]
end

function response(status, headers, body)
  count = count + 1
  last_us = now_us()
  if tostring(status) ~= headers["X-Want"] then
    bad = bad + 1
  end
  if count == limit then
    ffi.C.kill(ffi.C.getpid(), 2)  -- SIGINT: wrk stops every thread and reports
    wrk.thread:stop()
  end
end

threads = {}

function done(summary, latency, requests)
  local checked, wrong, from, to = 0, 0, math.huge, 0
  for _, t in ipairs(threads) do
    checked = checked + t:get("count")
    wrong = wrong + t:get("bad")
    if t:get("first_us") > 0 then from = math.min(from, t:get("first_us")) end
    to = math.max(to, t:get("last_us"))
  end
  if to == 0 or from == math.huge then from, to = 0, summary.duration end
  io.write(string.format("RESULT checked=%d wrong=%d requests=%d duration_us=%d p50_us=%d p99_us=%d errors=%d\n",
    checked, wrong, checked, to - from, latency:percentile(50), latency:percentile(99),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
