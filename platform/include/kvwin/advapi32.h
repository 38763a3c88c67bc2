// Host Win32 subset, registry and security.
#pragma once
