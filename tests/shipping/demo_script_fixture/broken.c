#error the demo parent is broken on purpose
