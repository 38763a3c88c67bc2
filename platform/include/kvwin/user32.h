// Host Win32 subset, user: the headless window system.
#pragma once
