// script of a
