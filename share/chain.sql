-- The chain's database: schema pharmacy_chain, version 1, applied by
-- `pharmacy-db chain init` in one transaction as the role that is to own the
-- tables. Each branch pushes under a role of its own that does not own them;
-- the row-level security policies below let such a role add its own ledger
-- lines and pushes, and replace its own descriptions and lots, and nothing
-- else. The owner is bound by none of them.

CREATE SCHEMA pharmacy_chain;

-- What a later program reads to know which schema it finds, and migrates from.
CREATE TABLE pharmacy_chain.schema_version (
    version integer PRIMARY KEY,
    applied_at timestamptz NOT NULL DEFAULT now()
);
INSERT INTO pharmacy_chain.schema_version (version) VALUES (1);

-- A branch: named at its first push, known by its ledger's first line.
CREATE TABLE pharmacy_chain.branches (
    branch text PRIMARY KEY,
    first_line_sha256 text NOT NULL UNIQUE CHECK (first_line_sha256 ~ '^[0-9a-f]{64}$'),
    role text NOT NULL DEFAULT current_user,
    named_at timestamptz NOT NULL DEFAULT now()
);

-- One row a push that sent lines.
CREATE TABLE pharmacy_chain.pushes (
    push bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    branch text NOT NULL REFERENCES pharmacy_chain.branches,
    role text NOT NULL DEFAULT current_user,
    pushed_at timestamptz NOT NULL DEFAULT now(),
    first_line bigint NOT NULL CHECK (first_line >= 1),
    last_line bigint NOT NULL CHECK (last_line >= first_line),
    head_sha256 text NOT NULL CHECK (head_sha256 ~ '^[0-9a-f]{64}$'),
    file_sha256 text NOT NULL,
    descriptions bigint NOT NULL,
    lots bigint NOT NULL,
    boxes bigint NOT NULL
);
CREATE INDEX pushes_branch ON pharmacy_chain.pushes (branch, push);

-- Each ledger line as received, beside its parsed fields. No foreign key:
-- the trigger below keeps a branch role to its own branches, and a bulk
-- load checks no other table a line.
CREATE TABLE pharmacy_chain.ledger_lines (
    branch text NOT NULL,
    line bigint NOT NULL CHECK (line >= 1),
    text text NOT NULL,
    sha256 text NOT NULL,
    prev text NOT NULL,
    time text NOT NULL,
    at timestamptz,
    "user" text NOT NULL,
    program text NOT NULL,
    pid bigint NOT NULL,
    operation text NOT NULL,
    drug text,
    lot text,
    boxes bigint,
    "left" bigint,
    detail text,
    file_sha256 text,
    total_descriptions bigint,
    total_lots bigint,
    total_boxes bigint,
    push bigint NOT NULL,
    PRIMARY KEY (branch, line)
);

-- Each branch's descriptions and lots as its database file last held them,
-- replaced whole at every push.
CREATE TABLE pharmacy_chain.descriptions (
    branch text NOT NULL REFERENCES pharmacy_chain.branches,
    place integer NOT NULL CHECK (place >= 1),
    name text NOT NULL,
    form text NOT NULL,
    composition jsonb NOT NULL,
    indications text NOT NULL,
    administration text[] NOT NULL,
    contraindications text[] NOT NULL,
    laboratory text NOT NULL,
    laboratory_address text NOT NULL,
    authorisation integer NOT NULL,
    first_authorisation text NOT NULL,
    renewal text NOT NULL,
    PRIMARY KEY (branch, place)
);
CREATE INDEX descriptions_name ON pharmacy_chain.descriptions (name);

CREATE TABLE pharmacy_chain.lots (
    branch text NOT NULL,
    description_place integer NOT NULL,
    place integer NOT NULL CHECK (place >= 1),
    drug text NOT NULL,
    lot text NOT NULL,
    manufacture text NOT NULL,
    manufactured date,
    expiration text NOT NULL,
    expires date,
    boxes integer NOT NULL,
    PRIMARY KEY (branch, description_place, place),
    FOREIGN KEY (branch, description_place)
        REFERENCES pharmacy_chain.descriptions (branch, place) ON DELETE CASCADE
);
CREATE INDEX lots_lot ON pharmacy_chain.lots (lot);
CREATE INDEX lots_expires ON pharmacy_chain.lots (expires);

-- Row-level security: a role that does not own the tables sees and writes
-- the pushes, descriptions and lots of the branches it named, adds a branch
-- only under its own name, and reads every branch's name (a push refuses a
-- name another holds).
-- Which commands it may run at all is what the owner GRANTs it (see the
-- manual page): INSERT and SELECT on branches, pushes and ledger_lines;
-- SELECT, INSERT and DELETE on descriptions and lots. No UPDATE anywhere,
-- and no DELETE of a ledger line.
ALTER TABLE pharmacy_chain.branches ENABLE ROW LEVEL SECURITY;
ALTER TABLE pharmacy_chain.pushes ENABLE ROW LEVEL SECURITY;
ALTER TABLE pharmacy_chain.descriptions ENABLE ROW LEVEL SECURITY;
ALTER TABLE pharmacy_chain.lots ENABLE ROW LEVEL SECURITY;

CREATE POLICY branches_read ON pharmacy_chain.branches FOR SELECT USING (true);
CREATE POLICY branches_named ON pharmacy_chain.branches FOR INSERT
    WITH CHECK (role = current_user);

CREATE POLICY pushes_read ON pharmacy_chain.pushes FOR SELECT
    USING (branch IN (SELECT b.branch FROM pharmacy_chain.branches b WHERE b.role = current_user));
CREATE POLICY pushes_added ON pharmacy_chain.pushes FOR INSERT
    WITH CHECK (role = current_user AND branch IN
        (SELECT b.branch FROM pharmacy_chain.branches b WHERE b.role = current_user));

-- The ledger lines take a push's COPY, which the server refuses into a
-- table whose row-level security binds the role: instead of a policy, a
-- trigger checks once a statement, over the rows it added, that a role
-- bound by the policies (as it is on pushes) added lines of its own
-- branches only. Every branch reads every branch's lines.
CREATE FUNCTION pharmacy_chain.ledger_lines_of_own_branches() RETURNS trigger
    LANGUAGE plpgsql AS $$
BEGIN
    IF row_security_active('pharmacy_chain.pushes') AND EXISTS (
        SELECT 1 FROM added a WHERE a.branch NOT IN
            (SELECT b.branch FROM pharmacy_chain.branches b WHERE b.role = current_user)) THEN
        RAISE EXCEPTION 'ledger lines of a branch that role % did not name', current_user
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    RETURN NULL;
END
$$;
CREATE TRIGGER ledger_lines_of_own_branches AFTER INSERT ON pharmacy_chain.ledger_lines
    REFERENCING NEW TABLE AS added FOR EACH STATEMENT
    EXECUTE FUNCTION pharmacy_chain.ledger_lines_of_own_branches();

CREATE POLICY descriptions_own ON pharmacy_chain.descriptions FOR ALL
    USING (branch IN (SELECT b.branch FROM pharmacy_chain.branches b WHERE b.role = current_user))
    WITH CHECK (branch IN
        (SELECT b.branch FROM pharmacy_chain.branches b WHERE b.role = current_user));
CREATE POLICY lots_own ON pharmacy_chain.lots FOR ALL
    USING (branch IN (SELECT b.branch FROM pharmacy_chain.branches b WHERE b.role = current_user))
    WITH CHECK (branch IN
        (SELECT b.branch FROM pharmacy_chain.branches b WHERE b.role = current_user));
