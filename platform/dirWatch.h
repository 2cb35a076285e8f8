// Watch of the application directory tree; its notifications are read and dropped (reloads go by file times).
#pragma once

// Watches app_path and the folders below it as they are now; without app_path nothing is watched.
void init_dir_watch();
// Drains the waiting notifications without blocking; returns how many were read. Never reports errors.
int poll_dir_watch();
void close_dir_watch();
