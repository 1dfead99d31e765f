/* The script language's grammar: 105 rules over 20 non-terminals. The parse
   tables in slr_tables.cpp are generated from this file by tools/slrgen.py
   (LR(0) states, one default action each, shifts preferred); bison reads the
   same file only to cross-check the automaton (no actions here: the rule
   actions are Fizlet::Reduce, by rule number in the order below). */

%token T_FOR 280 T_END 281 T_WHILE 282 T_IN 283 T_BREAK 284 T_CONTINUE 285
%token T_RETURN 286 T_FUNCTION 287 T_IDENT 288 T_LOCAL 289 T_IF 290 T_ELSE 291
%token T_ELSEIF_A 292 T_ELSEIF_B 293 T_DELETE 294
%token T_ADD_ASSIGN 295 T_SUB_ASSIGN 296 T_MUL_ASSIGN 297 T_DIV_ASSIGN 298
%token T_AND_ASSIGN 299 T_OR_ASSIGN 300 T_XOR_ASSIGN 301
%token T_OROR 302 T_ANDAND 303 T_EQ 304 T_LE 305 T_GE 306 T_NE 307
%token T_SHL 308 T_SHR 309 T_POW 310 T_INCR 311 T_DECR 312
%token T_STRING 313 T_NUMBER 314 T_NEW 315

%start program

%%

program: stmts ;

stmts: stmts stmt
     | stmt
     ;

stmt: T_FOR '(' exprs ';' exprs ';' exprs ')' stmts T_END
    | T_FOR '(' ';' exprs ';' exprs ')' stmts T_END
    | T_FOR '(' exprs ';' ';' exprs ')' stmts T_END
    | T_FOR '(' ';' ';' exprs ')' stmts T_END
    | T_FOR '(' exprs ';' exprs ';' ')' stmts T_END
    | T_FOR '(' ';' exprs ';' ')' stmts T_END
    | T_WHILE '(' exprs ')' stmts T_END
    | T_FOR '(' exprs ';' ';' ')' stmts T_END
    | T_FOR '(' ';' ';' ')' stmts T_END
    | T_FOR '(' lvalue T_IN exprs ')' stmts T_END
    | T_BREAK
    | T_CONTINUE
    | T_RETURN
    | T_RETURN exprs
    | T_FUNCTION T_IDENT '(' names ')' stmts T_END
    | T_FUNCTION T_IDENT '(' ')' stmts T_END
    | T_LOCAL names
    ;

names: names ',' T_IDENT
     | T_IDENT
     ;

stmt: T_IF '(' exprs ')' stmts T_END
    | T_IF '(' exprs ')' stmts T_ELSE stmts T_END
    | T_IF '(' exprs ')' stmts elifs T_ELSE stmts T_END
    | T_IF '(' exprs ')' stmts elifs T_END
    ;

elifs: elifs elif
     | elif
     ;

elif: T_ELSEIF_A '(' exprs ')' stmts
    | T_ELSEIF_B '(' exprs ')' stmts
    ;

stmt: assign
    | or_expr
    | ';'
    | T_DELETE lvalue
    ;

exprs: exprs assign
     | exprs or_expr
     | assign
     | or_expr
     ;

assign: lvalue '=' or_expr
      | lvalue T_ADD_ASSIGN or_expr
      | lvalue T_SUB_ASSIGN or_expr
      | lvalue T_MUL_ASSIGN or_expr
      | lvalue T_DIV_ASSIGN or_expr
      | lvalue T_AND_ASSIGN or_expr
      | lvalue T_OR_ASSIGN or_expr
      | lvalue T_XOR_ASSIGN or_expr
      ;

or_expr: or_expr T_OROR and_expr
       | and_expr
       ;

and_expr: and_expr T_ANDAND not_expr
        | not_expr
        ;

not_expr: '!' compare
        | compare
        ;

compare: sum '<' sum
       | sum '>' sum
       | sum T_EQ sum
       | sum T_LE sum
       | sum T_GE sum
       | sum T_NE sum
       | sum
       ;

sum: sum '+' term
   | sum '-' term
   | sum '|' term
   | term
   ;

term: term '*' unary
    | term '/' unary
    | term '%' unary
    | term '&' unary
    | term '^' unary
    | term T_SHL unary
    | term T_SHR unary
    | unary
    ;

unary: '~' power
     | '-' power
     | '+' power
     | power
     ;

power: power T_POW primary
     | primary
     ;

primary: T_INCR lvalue
       | T_DECR lvalue
       | lvalue T_INCR
       | lvalue T_DECR
       | T_IDENT '(' args ')'
       | T_IDENT '(' ')'
       | T_STRING
       | T_NUMBER
       | T_NEW lvalue
       | lvalue
       ;

lvalue: T_IDENT
      | lvalue '[' exprs ']'
      | lvalue '.' T_IDENT
      | lvalue '.' '$' T_IDENT
      ;

primary: lvalue '.' T_IDENT '(' args ')'
       | lvalue '.' T_IDENT '(' ')'
       | '(' exprs ')'
       | '[' items ']'
       | '[' ']'
       | '#' primary
       | '$' primary
       | '(' or_expr '?' exprs ':' exprs ')'
       ;

args: args ',' exprs
    | exprs
    ;

items: items ',' T_STRING ':' exprs
     | items ',' exprs
     | T_STRING ':' exprs
     | exprs
     ;

%%
