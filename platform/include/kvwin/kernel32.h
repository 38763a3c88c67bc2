// Host Win32 subset, kernel: handles, files, devices, threads, events, time, errors.
#pragma once
