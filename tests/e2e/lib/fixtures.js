'use strict';
// Status answers for the status page, one application per display kind, at a fixed "now".
const { zeroSync } = require('./mock-api');

const NOW = '2026-03-02T14:30:00Z'; // a Monday, 14:30 UTC

function app(over) {
  return {
    id: 'app', name: 'App', running: false, used_today: 0, used_week: 0, daily_seconds: 3600,
    weekly_seconds: 0, remaining: 3600, daily_remaining: 3600, weekly_remaining: -1, blocked: false,
    reason: '', in_window: true, window_end: null,
    today: { day: 'mon', enabled: true, limit_seconds: 3600, windows: [] }, today_windows: [],
    next_allowed: null, ...over,
  };
}

function statusWith(apps, sync) {
  return {
    machine_id: 'mock-machine', machine_name: '거실 맥북', now: NOW, apps, pin_set: true,
    sync: { ...zeroSync(), ...(sync || {}) },
  };
}

// Every kind at once, in the order allowed, ending, ended, weekly, dayoff, schedule.
function allKinds() {
  return [
    app({ id: 'roblox', name: 'Roblox', remaining: 2400, used_today: 1200, used_week: 20400, weekly_seconds: 25200 }),
    app({ id: 'minecraft', name: '마인크래프트', remaining: 420, used_today: 3180, window_end: '2026-03-02T14:33:00Z',
      today: { day: 'mon', enabled: true, limit_seconds: 3600, windows: ['14:00-14:33'] }, today_windows: ['14:00-14:33'] }),
    app({ id: 'brawl', name: '브롤스타즈', remaining: 0, daily_remaining: 0, blocked: true, reason: 'daily', used_today: 3600,
      used_week: 3600, next_allowed: '2026-03-03T16:00:00Z',
      today: { day: 'mon', enabled: true, limit_seconds: 3600, windows: ['16:00-19:00'] }, today_windows: ['16:00-19:00'] }),
    app({ id: 'fortnite', name: 'Fortnite', remaining: 0, daily_remaining: -1, weekly_remaining: 0, blocked: true,
      reason: 'weekly', daily_seconds: 0, weekly_seconds: 18000, used_week: 18000, next_allowed: '2026-03-09T00:00:00Z',
      today: { day: 'mon', enabled: true, limit_seconds: 0, windows: [] } }),
    app({ id: 'youtube', name: '유튜브', remaining: 3600, blocked: true, reason: 'day_off', in_window: false,
      next_allowed: '2026-03-03T00:00:00Z', today: { day: 'mon', enabled: false, limit_seconds: 3600, windows: [] } }),
    app({ id: 'roblox2', name: '로블록스', remaining: 3600, blocked: true, reason: 'schedule', in_window: false,
      next_allowed: '2026-03-03T16:00:00Z',
      today: { day: 'mon', enabled: true, limit_seconds: 3600, windows: ['16:00-19:00'] }, today_windows: ['16:00-19:00'] }),
  ];
}

module.exports = { NOW, app, statusWith, allKinds };
