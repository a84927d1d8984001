// Written by tools/web_settings.py.
export const setting_groups = {};
export const setting_choices = {};
export const setting_switches = [];
