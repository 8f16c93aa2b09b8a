// script of b
